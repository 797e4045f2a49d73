/*
 * Error thrown by pointer; it owns a heap copy of its message and only points at the caller's file
 * name, which must outlive it.
 */
#ifndef KQ_DATASTRUCT_CDESIGNERROR_H
#define KQ_DATASTRUCT_CDESIGNERROR_H

// Misuse or a broken invariant; thrown by pointer.
class CDesignError
{
public:
    CDesignError(const char* message, const char* file, int line);
    ~CDesignError();
    // Copying is deleted because two copies would free the same message twice.
    CDesignError(const CDesignError&) = delete;
    CDesignError& operator=(const CDesignError&) = delete;

    const char* GetErrMsg() const { return m_pMessage; }
    const char* GetFile() const { return m_pFile; }
    int GetLine() const { return m_nLine; }

private:
    char* m_pMessage;
    const char* m_pFile;
    int m_nLine;
};

#endif
