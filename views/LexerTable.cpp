/*
 * Finds a lexer number by scanning the table from the top and splitting each row's list at the
 * bars, so the first row that matches wins. Row order is therefore part of the behaviour: cpp and
 * mak stand in two rows each and both yield 3, the earlier one.
 */
#include "views/LexerTable.h"

#include "views/Tokenizer.h"

#include <string>

// The row with the null pointer is what stops the lookup loop, so it must stay last.
const LexerTableRow LexerTable[] = {
    {u"py", 2},
    {u"c|cc|cpp|cxx|cs|h|hh|hpp|hxx|sma|dlg|rc|rc2|idl|odl|mak|js|java", 3},
    {u"htm|html|shtml|htt|cfm|tpl|hta", 4},
    {u"xml|gcl|xsl|svg|xul|xsd|dtd|xslt|axl", 5},
    {u"pl|pm|cgi|pod", 6},
    {u"sql|spec|body|sps|spb|sf|sp", 7},
    {u"vb|bas|frm|cls|ctl|pag|dsr|dob", 8},
    {u"properties", 9},
    {u"err", 10},
    {u"iface|mak", 11},
    {u"bat|cmd|nt", 12},
    {u"xcode", 13},
    {u"tex|sty", 14},
    {u"lua", 15},
    {u"diff", 16},
    {u"conf", 17},
    {u"pas|inc|pp", 18},
    {u"ave", 19},
    {u"ada|ads|adb", 20},
    {u"lsp|lisp|scm|smd|ss", 21},
    {u"rb", 22},
    {u"e", 23},
    {u"e", 24},
    {u"tcl", 25},
    {u"tab|spf", 26},
    {u"ant", 27},
    {u"vbs|dsm", 28},
    {u"asp|aspx", 29},
    {u"php|php3|php4", 30},
    {u"bc|cln", 31},
    {u"m", 32},
    {u"sol", 33},
    {u"asm", 34},
    {u"cpp", 35},
    {u"f|for|f90|f95", 36},
    {u"f77", 37},
    {u"css", 38},
    {u"pov", 39},
    {u"lt|lot", 40},
    {u"src|em", 41},
    {nullptr, 0},
};

int LookupLexer(std::u16string_view extension) {
    for (const LexerTableRow* row = LexerTable; row->extensions; ++row) {
        CTokenizer tokenizer(row->extensions, u"|");
        while (tokenizer.HasMoreTokens()) {
            // The whole piece must match, so an extension passed with its dot finds nothing.
            if (EqualsIgnoringCase(tokenizer.NextToken(), extension)) return row->lexer;
        }
    }
    return kLexerNull;
}
