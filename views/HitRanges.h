// Where the hits of a search lie in the preview's text. Hit records count in
// UTF-16 units of the document's text; the editor counts in bytes of its
// UTF-8. One walk over the text maps every hit at once, so a document with
// many hits costs one pass, not one conversion per hit.
#pragma once

#include <string_view>
#include <vector>

class CQueryHits;

struct HitRange {
    int position = 0;     // byte offset into the text
    int length = 0;       // bytes
    int colourIndex = 0;  // the record's term place in the query
};

// The hits of the records whose document key text equals docKey, in record
// order and within a record in the order of their ends. Every range lies
// inside the text: a start or end past the text's end stands at the end.
std::vector<HitRange> ComputeHitRanges(std::string_view utf8, const std::vector<const CQueryHits*>& records,
                                       std::u16string_view docKey);
