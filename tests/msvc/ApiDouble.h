#ifndef KAVIQUARN_TESTS_MSVC_APIDOUBLE_H
#define KAVIQUARN_TESTS_MSVC_APIDOUBLE_H

// An application's own class derived from an API class (the start of a test
// double): its special members call the DLL's, by their Microsoft names. A
// client instantiates it explicitly (template class CApiDouble<...>;) and
// never makes one: its members are emitted with external linkage, and the
// program is linked with all of its code kept (/opt:noref), so that the
// loader binds these names too.

namespace kqmsvc {

template <class TApi>
class CApiDouble : public TApi
{
public:
    CApiDouble();
    CApiDouble(const CApiDouble& other);
    ~CApiDouble();
    CApiDouble& operator=(const CApiDouble& other);
};

template <class TApi>
CApiDouble<TApi>::CApiDouble()
{
}

template <class TApi>
CApiDouble<TApi>::CApiDouble(const CApiDouble& other) : TApi(other)
{
}

template <class TApi>
CApiDouble<TApi>::~CApiDouble()
{
}

template <class TApi>
CApiDouble<TApi>& CApiDouble<TApi>::operator=(const CApiDouble& other)
{
    TApi::operator=(other);
    return *this;
}

} // namespace kqmsvc

#endif
