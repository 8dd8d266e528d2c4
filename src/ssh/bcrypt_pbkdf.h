#pragma once
// bcrypt_pbkdf: the key derivation that protects encrypted OpenSSH private keys (a
// Blowfish-based hash over SHA-512 of the passphrase and salt, `rounds` times per block).
#include <QByteArray>

namespace corvane {

// Derives `keyLength` bytes from `password` and `salt`. `rounds` and `keyLength` must be
// positive; `keyLength` at most 1024.
QByteArray bcryptPbkdf(const QByteArray& password, const QByteArray& salt, unsigned rounds, int keyLength);

} // namespace corvane
