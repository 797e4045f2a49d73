/*
 * Hands CProtocol the reactor, a 0 and two new CNsPackage objects.
 */
#include "nsprotocol/CNsProtocol.h"

#include "nsprotocol/CNsPackage.h"

CNsProtocol::CNsProtocol(CReactor* reactor) : CProtocol(reactor, 0, new CNsPackage(), new CNsPackage())
{
}

CNsProtocol::~CNsProtocol()
{
}
