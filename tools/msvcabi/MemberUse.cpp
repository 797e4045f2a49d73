// One use of one exported member of an API class, as an application makes
// it. tools/msvcabi/msvcnames.py compiles this once per member and compiler
// (KQ_USE_<kind of member>): the one name the object imports is that
// member's name in the compiler's C++ ABI. KQ_USE_VFTABLE defines a
// constructor instead, as the library does, for the name of the table of
// virtual methods that the compiler emits with it.
//   -DKQ_API_HEADER="<header>" -DKQ_API_NAMESPACE=ns -DKQ_API_CLASS=Class

#include KQ_API_HEADER

using KqApi = KQ_API_NAMESPACE::KQ_API_CLASS;

#if defined(KQ_USE_VFTABLE)

KqApi::KQ_API_CLASS()
{
}

#elif defined(KQ_USE_STATIC)

// A static function, by its name and, when the name is overloaded, by its
// type as the header gives it (written in the class's namespace).
//   -DKQ_USE_NAME=Function [-DKQ_USE_TYPE="Result (Parameters)"]
namespace KQ_API_NAMESPACE
{
#if defined(KQ_USE_TYPE)
using KqUsedType = KQ_USE_TYPE;
#define KQ_USED static_cast<KqUsedType*>(&KQ_API_CLASS::KQ_USE_NAME)
#else
#define KQ_USED &KQ_API_CLASS::KQ_USE_NAME
#endif
// (Read at run time: a constant initializer may name the import's stub.)
decltype(KQ_USED) KqUsed();
decltype(KQ_USED) KqUsed()
{
    return KQ_USED;
}
} // namespace KQ_API_NAMESPACE

#else

// An application's class derived from the API class (a test double, say).
struct KqDerived : KqApi
{
    KqDerived();
    KqDerived(const KqDerived& other);
    ~KqDerived();
    KqDerived& operator=(const KqDerived& other);
};

#if defined(KQ_USE_CTOR)
KqDerived::KqDerived()
{
}
#elif defined(KQ_USE_COPY_CTOR)
KqDerived::KqDerived(const KqDerived& other) : KqApi(other)
{
}
#elif defined(KQ_USE_DTOR)
KqDerived::~KqDerived()
{
}
#elif defined(KQ_USE_ASSIGN)
KqDerived& KqDerived::operator=(const KqDerived& other)
{
    KqApi::operator=(other);
    return *this;
}
#else
#error "define one KQ_USE_<member>"
#endif

#endif
