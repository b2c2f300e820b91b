#!/usr/bin/env python3
"""Independent ChaCha20-Poly1305 peer for the sealing tests.

Speaks the combined box layout (12-byte nonce, ciphertext, 16-byte tag, no
associated data) with the `cryptography` package, so the tests check our boxes
against an implementation that shares no code with ours.

  sealing_peer.py <base64 key> (seal|open <input file> <output file>)...

Runs the jobs in order and prints one line per job: "ok" after writing the
output file, "invalid" when a box does not authenticate (nothing is written).
"""
import base64
import os
import sys

from cryptography.exceptions import InvalidTag
from cryptography.hazmat.primitives.ciphers.aead import ChaCha20Poly1305


def main() -> int:
    cipher = ChaCha20Poly1305(base64.b64decode(sys.argv[1], validate=True))
    jobs = sys.argv[2:]
    for i in range(0, len(jobs), 3):
        mode, source, target = jobs[i:i + 3]
        with open(source, "rb") as f:
            data = f.read()
        if mode == "seal":
            nonce = os.urandom(12)
            result = nonce + cipher.encrypt(nonce, data, None)
        else:
            try:
                result = cipher.decrypt(data[:12], data[12:], None)
            except InvalidTag:
                print("invalid")
                continue
        with open(target, "wb") as f:
            f.write(result)
        print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
