// The editor's lexer choice by file extension: the program's own table of
// Scintilla lexer numbers (the control's published SCLEX_ numbering), kept
// here rather than taken from the control's headers, so the stored choice
// never moves with the control's version. A number whose lexer module the
// control lacks (13, 29 and 30 here) shows the text uncoloured, as the
// no-match case does.
#pragma once

#include <string_view>

struct LexerTableRow {
    const char16_t* extensions;  // "|"-separated, no dots; nullptr ends the table
    int lexer;
};

// Forty rows in lookup order, then the end row.
extern const LexerTableRow LexerTable[];

constexpr int kLexerNull = 1;  // no colouring

// The lexer of the first row that lists the extension (letters compared
// without case); kLexerNull when none does.
int LookupLexer(std::u16string_view extension);
