#!/usr/bin/env python3
"""Checks of tools/keyblockgen: its AES against FIPS-197, refusal of bad
settings, and that the files it writes hide the key material."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOOL = os.path.join(HERE, "..", "..", "tools", "keyblockgen", "keyblockgen.py")
sys.path.insert(0, os.path.dirname(TOOL))
import keyblockgen  # noqa: E402

MODULUS_1024 = "C3" + "5A" * 127
MODULUS_2048 = "D1" + "7E" * 255
RECORD_KEY = "00112233445566778899AABBCCDDEEFF"
TEMP_DIRS = []


def run(**overrides):
    args = {
        "handshake-modulus": MODULUS_1024, "handshake-exponent": "010001",
        "sysinfo-modulus": MODULUS_2048, "sysinfo-exponent": "010001",
        "record-key": RECORD_KEY,
    }
    args.update(overrides)
    out = tempfile.mkdtemp()
    TEMP_DIRS.append(out)
    cmd = [sys.executable, TOOL, "--out", out]
    for k, v in args.items():
        cmd += ["--" + k, v]
    proc = subprocess.run(cmd, capture_output=True, text=True)
    return proc, out


class KeyBlockGenTest(unittest.TestCase):
    def tearDown(self):
        while TEMP_DIRS:
            shutil.rmtree(TEMP_DIRS.pop(), ignore_errors=True)

    def test_aes_matches_fips197(self):
        vectors = [("000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
                    "69c4e0d86a7b0430d8cdb78070b4c55a"),
                   ("2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734",
                    "3925841d02dc09fbdc118597196a0b32")]
        for key, plain, cipher in vectors:
            self.assertEqual(keyblockgen.aes128_encrypt_block(bytes.fromhex(key), bytes.fromhex(plain)).hex(), cipher)

    def test_bad_settings_fail_the_build(self):
        for name, value in [("handshake-modulus", MODULUS_1024[:-2]), ("sysinfo-modulus", "zz"),
                            ("record-key", RECORD_KEY + "00"), ("handshake-exponent", "03")]:
            proc, _ = run(**{name: value})
            self.assertNotEqual(proc.returncode, 0, name)

    def test_output_is_deterministic_and_hides_the_material(self):
        first, out1 = run()
        second, out2 = run()
        self.assertEqual(first.returncode, 0, first.stderr)
        for name in ("EmbeddedKeyLayout.inc", "HandshakeKeyData.inc", "SystemInfoKeyData.inc"):
            with open(os.path.join(out1, name)) as a, open(os.path.join(out2, name)) as b:
                self.assertEqual(a.read(), b.read())
        with open(os.path.join(out1, "HandshakeKeyData.inc")) as f:
            text = f.read()
        self.assertNotIn("0x5A, 0x5A, 0x5A, 0x5A", text)
        with open(os.path.join(out1, "SystemInfoKeyData.inc")) as f:
            text = f.read()
        self.assertNotIn("0x7E, 0x7E, 0x7E, 0x7E", text)
        self.assertNotIn("0x00, 0x11, 0x22, 0x33", text)


if __name__ == "__main__":
    unittest.main()
