#pragma once
// Minisign signatures checked with libsodium: the legacy form (Ed25519 over the file) and the
// prehashed form (Ed25519 over the file's BLAKE2b-512), each with its signed trusted comment.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace appshell::minisign {

struct PublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct Signature {
    bool prehashed = false;
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature{};
};

// Accepts the key file's text, its key line alone, or either of them in base64 (the form the
// update settings use).
tesmors::Result<PublicKey> parse_public_key(std::string_view text);
// Accepts the .minisig file's text or that text in base64.
tesmors::Result<Signature> parse_signature(std::string_view text);

// The trusted comment alone (key and global signature), before the file is at hand.
tesmors::Status<> verify_trusted_comment(const PublicKey& key, const Signature& sig);
tesmors::Status<> verify(const PublicKey& key, const Signature& sig, std::string_view message);
tesmors::Status<> verify_file(const PublicKey& key, const Signature& sig, const std::filesystem::path& file);

}  // namespace appshell::minisign
