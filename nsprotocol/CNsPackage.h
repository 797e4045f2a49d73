#ifndef KQ_NSPROTOCOL_CNSPACKAGE_H
#define KQ_NSPROTOCOL_CNSPACKAGE_H

#include "datastruct/CPackage.h"

// The unit of the name-server conversation: no header, every byte held is
// one unit, and nothing is written in front of a package that goes out.
// Thread: one thread at a time: the thread that fills or reads the package.
class CNsPackage : public CPackage
{
public:
    CNsPackage() {}
    ~CNsPackage() override {}
};

#endif
