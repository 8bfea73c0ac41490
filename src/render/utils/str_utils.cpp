/*
 * Provides C string helpers: a prefix test, a prefix skip, a strdup that returns NULL for NULL
 * input, and a tokenizer whose pieces the caller releases with strUtils_freeSplit.
 * strUtils_strsplit tokenizes a private copy, because strtok_r writes terminators into the string
 * it scans. Its save pointer keeps the tokenizing state local to each call.
 */
#include "render/utils/str_utils.h"

#include <stdlib.h>
#include <string.h>

bool strUtils_startsWith(const char* s, const char* prefix) {
    if (!s || !prefix) return false;
    // An empty prefix compares zero characters, so it matches every non-NULL s.
    return strncmp(s, prefix, strlen(prefix)) == 0;
}

const char* strUtils_hasPrefix(const char* s, const char* prefix) {
    if (!strUtils_startsWith(s, prefix)) return NULL;
    return s + strlen(prefix);
}

char* platformPatch_strdup(const char* s) {
    if (!s) return NULL;
    return strdup(s);
}

void strUtils_freeSplit(char** out, int n) {
    if (!out) return;
    for (int i = 0; i < n; i++) {
        free(out[i]);
        out[i] = NULL;
    }
}

int strUtils_strsplit(const char* text, char** out, int capacity, const char* delimiters) {
    if (!text || !out || !delimiters || capacity < 0) return -1;
    char* copy = platformPatch_strdup(text);
    if (!copy) return -1;
    // A capacity of 0 is accepted: the loop stores nothing and 0 is returned.
    int n = 0;
    char* save = NULL;
    // Calibration strings come from media files: never store more pieces than out can hold.
    for (char* piece = strtok_r(copy, delimiters, &save); piece && n < capacity;
         piece = strtok_r(NULL, delimiters, &save)) {
        char* dup = platformPatch_strdup(piece);
        // On a failed copy, the pieces already stored are freed, so the caller gets -1 with
        // nothing left to release.
        if (!dup) {
            strUtils_freeSplit(out, n);
            free(copy);
            return -1;
        }
        out[n++] = dup;
    }
    free(copy);
    return n;
}
