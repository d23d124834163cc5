#pragma once
// The operator's side of signed manifests: a key pair, and detached
// signatures in the form the launcher verifies (common/signature.h).
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace vesk::devserver {

// Writes a new P-256 private key to `path` (PEM, mode 0600; an existing file
// is never overwritten) and its public key to `path` + ".pub" (PEM: what the
// launcher takes as manifest-key.pem).
Status writeKeyPair(const std::string& path);

// The 64-byte raw signature (r then s) of `data` by the PEM private key.
Result<std::string> signDetached(std::string_view data, std::string_view privateKeyPem);

// The signatures of `data` by each private key file, back to back: the form
// of manifest.json.sig and of a root document's signature file.
Result<std::string> signWithFiles(std::string_view data, const std::vector<std::string>& keyFiles);

// How a public key is named to the operator: the SHA-256 of its DER form, as
// `openssl pkey -pubin -outform DER | sha256sum` shows it.
std::string keyFingerprint(std::string_view publicKeyPem);

// The PEM public key of a PEM private key.
Result<std::string> publicKeyOf(std::string_view privateKeyPem);

}  // namespace vesk::devserver
