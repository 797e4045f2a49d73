#include "nsprotocol/CNsPackage.h"
