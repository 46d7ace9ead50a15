// Page cipher of the program's database files: every page image written to
// the main database file and to its rollback journal is enciphered whole with
// XXTEA under the MD5 digest of a passphrase; page 1 carries "QVR\0" and
// twelve zero bytes in place of the engine's 16-byte header text. It works as
// a VFS shim over the default "unix" VFS, registered once.
#pragma once

#include <sqlite3.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

constexpr int kCodecPageSize = 1024;
using PageKey = std::array<uint32_t, 4>;

// The passphrase every database file is keyed with (a setting of the
// database layer; default "Rovask_jel_7350").
std::string CodecPassphrase();
void SetCodecPassphrase(const std::string& passphrase);

// MD5 of the passphrase as four little-endian words; false for an empty one.
bool CodecDeriveKey(const char* bytes, int length, PageKey* key);

// In-place page transforms of n = size/4 words (size a multiple of 8).
void EncipherPage(unsigned char* page, int size, const PageKey& key);
void DecipherPage(unsigned char* page, int size, const PageKey& key);

// Test seam: how many bytes of main-file pages and of journal writes the
// shim keeps before it writes them (defaults 32 MiB and 8 MiB; 0 writes
// every page as it comes, as a sync would).
void SetCipherWriteBehindForTesting(size_t mainBytes, size_t journalBytes);

// Opens path (UTF-8) through the shim. With a non-empty passphrase every page
// is enciphered; an empty one stores the pages plain (still under the "QVR"
// header). Sets page size 1024, journal mode DELETE, statement journals and
// temporary tables in memory. On failure returns the engine's code and leaves
// *db null (its message in *error when given).
int OpenCipherDatabase(const std::string& path, const std::string& passphrase, int flags, sqlite3** db,
                       std::string* error = nullptr);
