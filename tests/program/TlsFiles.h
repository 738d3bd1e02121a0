// Certificates for the tests, made in the process: a P-256 key and a
// self-signed certificate for "localhost" valid from two days ago for the
// days given (a negative count: already ended).
#pragma once

#include <filesystem>
#include <string>

namespace quorin::test {

// Writes `certificate` (PEM) and `key` (PEM, mode 0600) with the common
// name `name`.
void WriteTlsPair(const std::filesystem::path& certificate, const std::filesystem::path& key,
                  const std::string& name, int validDays = 30);

}  // namespace quorin::test
