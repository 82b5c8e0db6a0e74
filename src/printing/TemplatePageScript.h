#pragma once

#include <QString>

// The script that lays printed pages out inside the engine's page. It runs
// in a world of its own, apart from any script of the template (which never
// runs), and keeps its state in `window.__qlPrint` of that world:
//
//  prepare(width, height)  reads the template's settings and checks its
//                          shape; answers {columns, single, block, content,
//                          head} or {error}.
//  start(content, first)   puts a fresh copy of "content" in place for the
//                          next page, with one cell per column.
//  add(blocks, token)      places filled item blocks until the page is full
//                          or the blocks run out; once each block's pictures
//                          have loaded it keeps {used, full, clipped} in
//                          `result` and sets the document's title to `token`.
//  finish()                pads the page so what follows the page block sits
//                          at its bottom; answers the body's markup.
namespace TemplatePageScript {
QString source();
}
