#ifndef KQ_DATASTRUCT_CRUNTIMEERROR_H
#define KQ_DATASTRUCT_CRUNTIMEERROR_H

// A failure of the environment; thrown by pointer.
class CRuntimeError
{
public:
    CRuntimeError(const char* message, const char* file, int line);
    ~CRuntimeError();
    CRuntimeError(const CRuntimeError&) = delete;
    CRuntimeError& operator=(const CRuntimeError&) = delete;

    const char* GetErrMsg() const { return m_pMessage; }
    const char* GetFile() const { return m_pFile; }
    int GetLine() const { return m_nLine; }

private:
    char* m_pMessage;
    const char* m_pFile;
    int m_nLine;
};

#endif
