// The precompiled headers' own compile: nothing but the headers.
