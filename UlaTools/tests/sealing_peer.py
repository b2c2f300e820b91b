#!/usr/bin/env python3
"""Independent ChaCha20-Poly1305 peer for the sealing tests.

Speaks the combined box layout (12-byte nonce, ciphertext, 16-byte tag, no
associated data) with the `cryptography` package, so the tests check our boxes
against an implementation that shares no code with ours.

  sealing_peer.py seal <base64 key> <plaintext file> <box file>
  sealing_peer.py open <base64 key> <box file> <plaintext file>

Exit status 0 on success, 2 when the box does not authenticate.
"""
import base64
import os
import sys

from cryptography.exceptions import InvalidTag
from cryptography.hazmat.primitives.ciphers.aead import ChaCha20Poly1305


def main() -> int:
    mode, key_text, source, target = sys.argv[1:5]
    cipher = ChaCha20Poly1305(base64.b64decode(key_text, validate=True))
    with open(source, "rb") as f:
        data = f.read()
    if mode == "seal":
        nonce = os.urandom(12)
        result = nonce + cipher.encrypt(nonce, data, None)
    else:
        try:
            result = cipher.decrypt(data[:12], data[12:], None)
        except InvalidTag:
            return 2
    with open(target, "wb") as f:
        f.write(result)
    return 0


if __name__ == "__main__":
    sys.exit(main())
