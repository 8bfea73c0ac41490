#pragma once
#include <stdbool.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

bool strUtils_startsWith(const char* s, const char* prefix);
// Position in s just after prefix, or NULL when s does not start with it.
const char* strUtils_hasPrefix(const char* s, const char* prefix);
// Splits a copy of text at any delimiter character, skipping empty fields.
// Stores heap copies (caller frees) of at most `capacity` pieces in out and returns how many
// were stored; further pieces are dropped. Returns -1 (nothing left allocated) when a copy
// fails or an argument is NULL.
int strUtils_strsplit(const char* text, char** out, int capacity, const char* delimiters);
// Frees the first n entries of out and sets them to NULL.
void strUtils_freeSplit(char** out, int n);
char* platformPatch_strdup(const char* s);

#ifdef __cplusplus
}
#endif
