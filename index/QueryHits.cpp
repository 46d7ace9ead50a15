/*
 * Empties both hit maps when a hit record is destroyed.
 */
#include "index/QueryHits.h"

CQueryHits::~CQueryHits() {
    m_hitMap.clear();
    m_scratchMap.clear();
}
