// The libraries of the layering check need a source; nothing is built.
