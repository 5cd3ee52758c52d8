#ifndef VENTIK_CODEPAGE_H
#define VENTIK_CODEPAGE_H

/* The code-page service behind ventik's unknown-encoding handler. This build
 * knows no code page, so every code page is refused. */

/* Fills the 256 entries of map for code page cp; 0 when cp is unknown. */
int codepageMap(int cp, int* map);

/* Decodes the multi-byte sequence at p in code page cp to its scalar value;
 * -1 when it cannot. */
int codepageConvert(int cp, const char* p);

#endif
