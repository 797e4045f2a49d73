#ifndef KQ_PLATFORM_CFRAMEWORKERROR_H
#define KQ_PLATFORM_CFRAMEWORKERROR_H

// What the framework's errors have in common: a message (copied), the
// source file and the line where the error was raised. Thrown by pointer
// as one of the two kinds, CDesignError or CRuntimeError.
class CFrameworkError
{
public:
    CFrameworkError(const char* message, const char* file, int line);
    virtual ~CFrameworkError();
    CFrameworkError(const CFrameworkError&) = delete;
    CFrameworkError& operator=(const CFrameworkError&) = delete;

    const char* GetErrMsg() const { return m_pMessage; }
    const char* GetFile() const { return m_pFile; }
    int GetLine() const { return m_nLine; }

private:
    char* m_pMessage;
    const char* m_pFile;
    int m_nLine;
};

#endif
