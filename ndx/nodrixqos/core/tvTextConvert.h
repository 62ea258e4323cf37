// Conversions between UTF-8 and the system code page.
//
// Servers send redirect targets as UTF-8 while the library keeps its texts in the
// system code page, and requests are escaped as UTF-8. Both conversions pass
// through UTF-16, so ill-formed input comes out with the replacement character
// U+FFFD in its place. They never fail and always return ST_CP_OK. target may be
// the same string as source. Any thread.
#pragma once

#include "ndx/nodrixqos/core/tvCString.h"
#include "ndx/nodrixqos/core/tvStatus.h"

// Reads source as UTF-8 and assigns it to target in the system code page.
tvStatus tvUtf8ToAnsi(const tvCString& source, tvCString& target);
// Reads source in the system code page and assigns it to target as UTF-8.
tvStatus tvAnsiToUtf8(const tvCString& source, tvCString& target);
