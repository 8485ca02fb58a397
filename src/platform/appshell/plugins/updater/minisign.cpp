/*
 * Parses Minisign public keys and signatures into fixed-size fields and checks them with
 * libsodium. Both parsers take the text either plainly or base64-wrapped, then decode the base64
 * key or signature line and split it at fixed byte offsets. Every verification first compares key
 * ids, then checks the Ed25519 signature over the message, or over its 64-byte BLAKE2b digest when
 * the signature is prehashed, and last the global signature over the trusted comment; libsodium is
 * set up once, on first use.
 */
#include "platform/appshell/plugins/updater/minisign.hpp"

#include <sodium.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace appshell::minisign {

namespace {

using tesmors::Error;

std::optional<std::string> base64_decode(std::string_view in) {
    // Whitespace, including the line breaks of wrapped text, is removed before decoding.
    std::string trimmed;
    for (char c : in)
        if (c != '\n' && c != '\r' && c != ' ' && c != '\t') trimmed.push_back(c);
    // The capacity is an upper bound on the decoded size: 56 input characters leave room for 45
    // bytes, and len then gives the true size; any character outside the alphabet makes the
    // decoder fail and the function return nullopt.
    std::string out(trimmed.size() / 4 * 3 + 3, '\0');
    std::size_t len = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), trimmed.data(), trimmed.size(),
                          nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::nullopt;
    out.resize(len);
    return out;
}

std::vector<std::string> lines_of(std::string_view text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    // A final newline adds no empty line, since the loop stops once start reaches the end; a CR
    // before each LF is dropped.
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string line(text.substr(start, end - start));
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out.push_back(std::move(line));
        start = end + 1;
    }
    return out;
}

bool is_file_text(std::string_view s) { return s.rfind("untrusted comment:", 0) == 0; }

// The file text itself, whether given plainly or in base64.
std::optional<std::string> file_text(std::string_view text) {
    if (is_file_text(text)) return std::string(text);
    auto decoded = base64_decode(text);
    // Text that carries the marker neither plainly nor after base64 decoding gives nullopt.
    if (decoded && is_file_text(*decoded)) return decoded;
    return std::nullopt;
}

bool init_sodium() {
    // The static runs sodium_init once and remembers whether it succeeded.
    static const bool ok = sodium_init() >= 0;
    return ok;
}

}  // namespace

tesmors::Result<PublicKey> parse_public_key(std::string_view text) {
    std::string line;
    if (auto f = file_text(text)) {
        auto ls = lines_of(*f);
        if (ls.size() < 2) return Error("The public key file has no key line");
        // The key sits on the second line, after the untrusted comment.
        line = ls[1];
    } else {
        // Otherwise the whole text is taken as the base64 key line.
        line = std::string(text);
    }
    auto raw = base64_decode(line);
    // The decoded key is 42 bytes: the two algorithm bytes, the 8-byte key id at offset 2 and the
    // 32-byte Ed25519 key at offset 10.
    if (!raw || raw->size() != 42 || raw->compare(0, 2, "Ed") != 0)
        return Error("The public key is not a Minisign Ed25519 key");
    PublicKey k;
    std::memcpy(k.key_id.data(), raw->data() + 2, 8);
    std::memcpy(k.key.data(), raw->data() + 10, 32);
    return k;
}

tesmors::Result<Signature> parse_signature(std::string_view text) {
    auto f = file_text(text);
    if (!f) return Error("The signature is not a Minisign signature");
    auto ls = lines_of(*f);
    // The lines are, in order: untrusted comment, signature, trusted comment, global signature.
    if (ls.size() < 4) return Error("The signature is incomplete");
    auto raw = base64_decode(ls[1]);
    // 74 bytes: two algorithm bytes, the 8-byte key id at offset 2 and the 64-byte signature at
    // offset 10.
    if (!raw || raw->size() != 74) return Error("The signature line is malformed");
    Signature s;
    if (raw->compare(0, 2, "Ed") == 0)
        s.prehashed = false;
    else if (raw->compare(0, 2, "ED") == 0)
        s.prehashed = true;
    else
        return Error("The signature algorithm is not supported");
    std::memcpy(s.key_id.data(), raw->data() + 2, 8);
    std::memcpy(s.signature.data(), raw->data() + 10, 64);
    constexpr std::string_view kTrusted = "trusted comment: ";
    if (ls[2].rfind(kTrusted, 0) != 0) return Error("The trusted comment is missing");
    // Only the text after the prefix is kept, and that text is what the global signature covers.
    s.trusted_comment = ls[2].substr(kTrusted.size());
    auto global = base64_decode(ls[3]);
    if (!global || global->size() != 64) return Error("The global signature is malformed");
    std::memcpy(s.global_signature.data(), global->data(), 64);
    return s;
}

namespace {

tesmors::Status<> check_comment(const PublicKey& key, const Signature& sig) {
    if (!init_sodium()) return Error("The signature library failed to start");
    if (key.key_id != sig.key_id) return Error("The signature was made with another key");
    // The trusted comment is signed together with the signature.
    std::vector<unsigned char> global(sig.signature.begin(), sig.signature.end());
    global.insert(global.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
    if (crypto_sign_verify_detached(sig.global_signature.data(), global.data(), global.size(), key.key.data()) != 0)
        return Error("The trusted comment's signature is not valid");
    return tesmors::ok_status();
}

tesmors::Status<> check(const PublicKey& key, const Signature& sig, const unsigned char* msg, std::size_t len) {
    if (!init_sodium()) return Error("The signature library failed to start");
    if (key.key_id != sig.key_id) return Error("The signature was made with another key");
    if (crypto_sign_verify_detached(sig.signature.data(), msg, len, key.key.data()) != 0)
        return Error("The signature does not match the file");
    // The comment is checked only after the message signature passes; both must hold.
    return check_comment(key, sig);
}

}  // namespace

tesmors::Status<> verify_trusted_comment(const PublicKey& key, const Signature& sig) { return check_comment(key, sig); }

tesmors::Status<> verify(const PublicKey& key, const Signature& sig, std::string_view message) {
    if (!init_sodium()) return Error("The signature library failed to start");
    if (!sig.prehashed) return check(key, sig, reinterpret_cast<const unsigned char*>(message.data()), message.size());
    // The digest is unkeyed BLAKE2b at its largest length of 64 bytes, which is what a prehashed
    // signature covers.
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                       nullptr, 0);
    return check(key, sig, digest, sizeof digest);
}

tesmors::Status<> verify_file(const PublicKey& key, const Signature& sig, const std::filesystem::path& file) {
    if (!init_sodium()) return Error("The signature library failed to start");
    std::ifstream in(file, std::ios::binary);
    if (!in) return Error("The file to verify cannot be read");
    if (!sig.prehashed) {
        // The legacy form signs the raw file, so the whole file is read into memory.
        std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (in.bad()) return Error("The file to verify cannot be read");
        return check(key, sig, reinterpret_cast<const unsigned char*>(all.data()), all.size());
    }
    crypto_generichash_state st;
    crypto_generichash_init(&st, nullptr, 0, crypto_generichash_BYTES_MAX);
    std::vector<char> buf(1 << 16);
    // Reads 64 KiB at a time; the last, short read sets eof, but its gcount bytes are still hashed
    // before the loop ends.
    while (in) {
        in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        if (in.gcount() > 0)
            crypto_generichash_update(&st, reinterpret_cast<const unsigned char*>(buf.data()),
                                      static_cast<unsigned long long>(in.gcount()));
    }
    // bad() tells a read error apart from the normal end of file, which sets only eof and fail.
    if (in.bad()) return Error("The file to verify cannot be read");
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash_final(&st, digest, sizeof digest);
    return check(key, sig, digest, sizeof digest);
}

}  // namespace appshell::minisign
