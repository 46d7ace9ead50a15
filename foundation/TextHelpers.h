// Text and file helpers shared by every subsystem: SQL quote doubling,
// decimal width, the extension-to-image table, the computer's name, and small
// file/string helpers. Stateless; any thread may call them. The UTF-8 and
// UTF-16 codings are in Utf8.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Image of the shared 16x16 strip for an extension (no dot, exact case), or -1.
int GetIconIndexByExt(const char* extension);
// Image of the strip for a document: its extension's, or 3 (the unknown
// document) for an extension the table lacks.
int DocumentImage(const char* extension);

// New[] buffer of 2*len+1 bytes holding text with every ' doubled; nullptr for nullptr.
char* EscapeSqlQuotes(const char* text);

// Characters of value's "%d" text.
int CountDecimalDigits(int value);

// The computer's host name as other computers are shown it: decoded as
// DecodeForDisplay does, cut to 15 UTF-16 units at a character boundary, in
// the program's own UTF-8. Empty when the system gives none.
std::string ComputerName();

// True when the file's status can be read and its size is above 0.
bool FileExistsNotEmpty(const std::string& path);

// New[] copy of text with a terminating NUL.
char16_t* CopyToNewWideBuffer(const std::u16string& text);

// Pieces of text between separators (see the rules in TextHelpers.cpp).
void SplitString(const std::u16string& text, std::vector<std::u16string>* parts, char separator);

// Deletes the folder's files; when recursive, its subfolders and the folder
// itself. Never follows symbolic links. Always true.
bool DeleteFolderTree(const std::string& folder, bool recursive);
