#ifndef KQ_PLATFORM_CFRAMEWORKERROR_H
#define KQ_PLATFORM_CFRAMEWORKERROR_H

#include <string>

// What the framework's errors have in common: a message (copied), the
// source file and the line where the error was raised. Thrown by value as
// one of the two kinds, CDesignError or CRuntimeError, and caught by const
// reference.
// Thread: immutable after construction.
class CFrameworkError
{
public:
    CFrameworkError(const char* message, const char* file, int line);
    virtual ~CFrameworkError();

    const char* GetErrMsg() const { return m_message.c_str(); }
    const char* GetFile() const { return m_pFile; }
    int GetLine() const { return m_nLine; }

private:
    std::string m_message;
    const char* m_pFile; // borrowed: a string literal of the raising source
    int m_nLine;
};

#endif
