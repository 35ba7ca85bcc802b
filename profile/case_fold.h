#pragma once

namespace brimtick {

// A UTF-16 code unit folded for matching names as Windows is expected to
// match them: the lowercase of its uppercase, for ASCII letters and every
// character of the Basic Multilingual Plane whose case can change (Ü and ü
// to ü, Δ to δ, the Kelvin sign to k, ſ to s, İ and ı to i); any other unit,
// surrogates included, as it is. Names that either an uppercase comparison
// (the platform's CompareStringOrdinal) or a lowercase one takes for one
// fold alike. A table: no locale and no toolkit, so that the Windows
// programs stay small, and one rule on every platform.
char16_t FoldCase(char16_t c);

}  // namespace brimtick
