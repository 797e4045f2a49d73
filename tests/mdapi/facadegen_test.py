#!/usr/bin/env python3
"""tools/msggen/facadegen.py: the market-data facade from the real schema.
Its public header is the interface applications were built against, so the
generated code must be exactly that interface; the schema's own lines for
the header (factory, about) are checked as its notes are."""

import os
import re
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support'))
from generator_kit import library_forms, refused_forms_named  # noqa: E402

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), '..', '..'))
GEN = os.path.join(ROOT, 'tools', 'msggen', 'facadegen.py')
FACADES = os.path.join(ROOT, 'userapi_se', 'schema', 'facades.schema')
BASE = ['--messages', os.path.join(ROOT, 'userapi_se', 'schema', 'messages.schema'),
        '--fields', os.path.join(ROOT, 'fieldcatalogue', 'schema', 'fields.schema')]
MD = ['--facade', 'md', '--title', 'market-data', '--namespace', 'zrn_kavi', '--api-class', 'CQuarnWevoMdApi',
      '--spi-class', 'CQuarnWevoMdSpi', '--factory', 'CreateWevoMdApi', '--impl', 'CWevoMdApiImpl',
      '--folder', 'mdapi', '--prefix', 'Md', '--public-dir', 'public-md', '--comment-width', '80',
      '--named-callbacks', '--hand-api', 'RegisterFensUserInfo']

# The code of the public header (its comments and blank lines aside), as
# applications have always compiled it.
EXPECTED_INTERFACE = '''\
#ifndef KAVIQUARN_CQUARNWEVOMDAPI_H
#define KAVIQUARN_CQUARNWEVOMDAPI_H
#include "KaviquarnExport.h"
#include "ZEBFieldStructs.h"
namespace zrn_kavi
{
class CQuarnWevoMdSpi
{
public:
    virtual void OnFrontConnected() {} // 0
    virtual void OnFrontDisconnected(int nReason) { (void)nReason; } // 1
    virtual void OnHeartBeatWarning(int nTimeLapse) { (void)nTimeLapse; } // 2
    virtual void OnRspUserLogin(CZEBRspUserLoginField* pRspUserLogin, CZEBRspInfoField* pRspInfo, int nRequestID,
                                bool bIsLast)
    {
        (void)pRspUserLogin, (void)pRspInfo, (void)nRequestID, (void)bIsLast;
    } // 3
    virtual void OnRspUserLogout(CZEBUserLogoutField* pUserLogout, CZEBRspInfoField* pRspInfo, int nRequestID,
                                 bool bIsLast)
    {
        (void)pUserLogout, (void)pRspInfo, (void)nRequestID, (void)bIsLast;
    } // 4
    virtual void OnRspError(CZEBRspInfoField* pRspInfo, int nRequestID, bool bIsLast)
    {
        (void)pRspInfo, (void)nRequestID, (void)bIsLast;
    } // 5
    virtual void OnRspSubscribeMarketData(CZEBSpecificInstrumentField* pSpecificInstrument,
                                          CZEBRspInfoField* pRspInfo, int nRequestID, bool bIsLast)
    {
        (void)pSpecificInstrument, (void)pRspInfo, (void)nRequestID, (void)bIsLast;
    } // 6
    virtual void OnRspUnsubscribeMarketData(CZEBSpecificInstrumentField* pSpecificInstrument,
                                            CZEBRspInfoField* pRspInfo, int nRequestID, bool bIsLast)
    {
        (void)pSpecificInstrument, (void)pRspInfo, (void)nRequestID, (void)bIsLast;
    } // 7
    virtual void OnRspSubscribeSpecificInstrument(CZEBSpecificInstrumentField* pSpecificInstrument,
                                                  CZEBRspInfoField* pRspInfo, int nRequestID, bool bIsLast)
    {
        (void)pSpecificInstrument, (void)pRspInfo, (void)nRequestID, (void)bIsLast;
    } // 8
    virtual void OnRspUnsubscribeSpecificInstrument(CZEBSpecificInstrumentField* pSpecificInstrument,
                                                    CZEBRspInfoField* pRspInfo, int nRequestID, bool bIsLast)
    {
        (void)pSpecificInstrument, (void)pRspInfo, (void)nRequestID, (void)bIsLast;
    } // 9
    virtual void OnRtnDepthMarketData(CZEBDepthMarketDataField* pDepthMarketData) { (void)pDepthMarketData; } // 10
    virtual void OnRtnForQuoteRsp(CZEBForQuoteRspField* pForQuoteRsp) { (void)pForQuoteRsp; } // 11
protected:
    ~CQuarnWevoMdSpi() {}
};
class KAVIQUARN_API CQuarnWevoMdApi
{
public:
    static CQuarnWevoMdApi* KAVIQUARN_CDECL CreateWevoMdApi(const char* pszFlowPath = "",
                                                            const bool bIsUsingUdp = false,
                                                            const bool bIsMulticast = false);
    static const char* KAVIQUARN_CDECL GetApiVersion();
    CQuarnWevoMdApi();
    CQuarnWevoMdApi(const CQuarnWevoMdApi&);
    CQuarnWevoMdApi& operator=(const CQuarnWevoMdApi&);
    virtual void Release() = 0; // 0
    virtual void Init() = 0; // 1
    virtual int Join() = 0; // 2
    virtual const char* GetTradingDay() = 0; // 3
    virtual void RegisterFront(char* pszFrontAddress) = 0; // 4
    virtual void RegisterNameServer(char* pszNsAddress) = 0; // 5
    virtual void RegisterFensUserInfo(CZEBFensUserInfoField* pFensUserInfo) = 0; // 6
    virtual void RegisterSpi(CQuarnWevoMdSpi* pSpi) = 0; // 7
    virtual int SubscribeMarketData(char* ppInstrumentID[], int nCount) = 0; // 8
    virtual int UnsubscribeMarketData(char* ppInstrumentID[], int nCount) = 0; // 9
    virtual int SubscribeSpecificInstrument(char* ppInstrumentID[], int nCount) = 0; // 10
    virtual int UnsubscribeSpecificInstrument(char* ppInstrumentID[], int nCount) = 0; // 11
    virtual int ReqUserLogin(CZEBReqUserLoginField* pReqUserLogin, int nRequestID) = 0; // 12
    virtual int ReqUserLogout(CZEBUserLogoutField* pUserLogout, int nRequestID) = 0; // 13
protected:
    ~CQuarnWevoMdApi();
};
} // namespace zrn_kavi
#endif
'''


def run(out, facades=FACADES):
    return subprocess.run([sys.executable, GEN] + BASE + ['--facades', facades, '--out', out] + MD,
                          capture_output=True, text=True)


def code_of(header):
    return ''.join(line + '\n' for line in header.splitlines()
                   if line.strip() and not line.lstrip().startswith('//'))


class MdFacadegenTest(unittest.TestCase):
    def generate(self, out):
        r = run(out)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(os.path.join(out, 'public-md', 'CQuarnWevoMdApi.h')) as f:
            return f.read()

    def test_the_interface_is_the_published_one(self):
        with tempfile.TemporaryDirectory() as out:
            header = self.generate(out)
            self.assertEqual(code_of(header), EXPECTED_INTERFACE)
            self.assertFalse(os.path.exists(os.path.join(out, 'public', 'CQuarnWevoMdApi.h')),
                             "the trader library's public folder stays its own")

    def test_notes_keep_their_lines(self):
        """Every method carries its note, as do the commented callbacks and
        the classes; a note that marks its line breaks keeps them, a
        generated comment wraps to the header's width."""
        with tempfile.TemporaryDirectory() as out:
            header = self.generate(out)
            self.assertIn('    // Adds a front: tcp://HOST:PORT, tcp6://ADDRESS:PORT (the IPv6 address\n'
                          '    // without brackets, the port after its last colon), or through a SOCKS\n'
                          '    // proxy socks4|socks4a://HOST:PORT/[USER@]PROXYHOST:PROXYPORT (a user id,\n',
                          header)
            self.assertIn('    // Sends the request (TID 0x3002) on the dialog flow; the answer comes to\n'
                          '    // OnRspUserLogout. Returns 0 when queued, -1 when not (no session, a null\n'
                          '    // structure, or 10000 requests waiting).\n'
                          '    virtual int ReqUserLogout(', header)
            self.assertIn('    // A new API object whose flow files start with pszFlowPath, receiving\n', header)
            self.assertIn("// Callbacks, called on a thread of the library: the API object's reactor\n", header)
            self.assertIn('// The exported market-data API and the callback interface', header)
            self.assertIn('"19800100"', header)
            self.assertNotIn('\\n', header)
            lines = header.splitlines()
            methods = [i for i, line in enumerate(lines) if re.match(r'\s*virtual .*= 0; // \d+$', line)]
            self.assertEqual(len(methods), 14)
            for i in methods:
                self.assertTrue(lines[i - 1].lstrip().startswith('// '), lines[i])

    def test_register_front_names_the_forms_taken(self):
        """RegisterFront's note names every form this library takes as it
        takes it (no TLS), and none it refuses (the library's forms of
        one scheme written with another's rest, the TLS ones)."""
        with tempfile.TemporaryDirectory() as out:
            header = self.generate(out)
            lines = header.splitlines()
            end = next(i for i, line in enumerate(lines) if 'virtual void RegisterFront(' in line)
            start = end
            while lines[start - 1].lstrip().startswith('// '):
                start -= 1
            note = ' '.join(line.strip()[3:] for line in lines[start:end])
            forms = library_forms()
            self.assertEqual(len(forms), 7)
            for scheme, form in forms.items():
                if not scheme.startswith('ssl'):
                    self.assertIn(form, note, scheme)
            served = {scheme for scheme in forms if not scheme.startswith('ssl')}
            self.assertEqual(refused_forms_named(note, served), [])

    def test_forwarders(self):
        with tempfile.TemporaryDirectory() as out:
            self.generate(out)
            with open(os.path.join(out, 'src', 'MdApiForwarders.cpp')) as f:
                forwarders = f.read()
            for name in ('Release', 'RegisterSpi', 'RegisterFensUserInfo'):
                self.assertNotIn('CWevoMdApiImpl::%s(' % name, forwarders)
            self.assertIn('return m_pUserApi->SubscribeMarketData(ppInstrumentID, nCount);', forwarders)
            self.assertEqual(forwarders.count('m_pUserApi->'), 11)
            self.assertEqual(forwarders.count('pSpi->'), 12)

    def test_refusals(self):
        """A malformed factory or about line, and a factory the call does not
        name, are refused."""
        with open(FACADES) as f:
            facades = f.read()
        factory = re.search(r'^factory md .*$', facades, flags=re.M).group(0)
        about = re.search(r'^about md .*$', facades, flags=re.M).group(0)
        cases = [
            (facades.replace(factory, 'factory md CreateWevoMdApi "const char* pszFlowPath"'),
             'factory: expected <facade> <name> "<parameters>" "<text>"'),
            (facades.replace(factory, factory.replace('CreateWevoMdApi', 'CreateOther', 1)),
             'the facade schema names the factory CreateOther, the call CreateWevoMdApi'),
            (facades.replace(about, 'about md api "text"'), 'about: expected <facade> spi "<text>"'),
        ]
        with tempfile.TemporaryDirectory() as out:
            for text, wanted in cases:
                path = os.path.join(out, 'facades.schema')
                with open(path, 'w') as f:
                    f.write(text)
                r = run(out, facades=path)
                self.assertEqual(r.returncode, 1, wanted)
                self.assertIn('facadegen: error:', r.stderr)
                self.assertIn(wanted, r.stderr)


if __name__ == '__main__':
    unittest.main()
