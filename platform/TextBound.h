// The bound that cut a document's text, when one did: the parsers give
// nothing for a document past a bound, as for a damaged one, and say which
// bound it was so that the user can be told (a damaged file is not).
#pragma once

enum class TextBound {
    kNone,
    kTextLength,  // the text is longer than the text limit
    kMarkup,      // the markup alone is longer than twice the text limit
    kInflation,   // the zip's members inflate past the inflation budget
    kMemory,      // the text reader ran out of the memory it may take
};
