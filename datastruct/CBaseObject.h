#ifndef KQ_DATASTRUCT_CBASEOBJECT_H
#define KQ_DATASTRUCT_CBASEOBJECT_H

class CLogger;

// Root class with a run-time type check.
// Thread: as the derived class says; the type checks read nothing that changes.
class CBaseObject
{
public:
    virtual ~CBaseObject() {}
    // Nonzero when the object is of the named class or one of its bases.
    virtual int IsA(const char* typeName) const;
    virtual void Dump(CLogger* logger, int indent) = 0;
    virtual const char* GetType() const { return "CBaseObject"; }

    // Returns when IsA(typeName); otherwise throws a CDesignError with
    // "Invalid Object" and the given file and line.
    void CheckType(const char* typeName, const char* file, int line) const;
};

#endif
