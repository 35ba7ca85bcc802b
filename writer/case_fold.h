#pragma once

namespace brimtick {

// The simple lowercase mapping of a UTF-16 code unit: ASCII letters, and
// every letter of the Basic Multilingual Plane that has one (Ü to ü, Δ to δ,
// the Kelvin sign to k); any other unit, surrogates included, as it is.
// How Windows is expected to match names outside ASCII; no locale and no
// toolkit, so that the Windows programs stay small.
char16_t FoldCase(char16_t c);

}  // namespace brimtick
