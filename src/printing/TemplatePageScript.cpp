/*
 * Supplies the JavaScript that fits filled item blocks onto pages by measuring them in the
 * engine's own layout. prepare() must run first: it takes the template's sample item out of its
 * table row and stores the page size and column count that the other calls read. Then start(), one
 * or more add() calls and finish() make one page, sharing the state on `Q`. Placing is
 * asynchronous because pictures must load before a height can be trusted, so add() returns at once
 * and the changed document title tells TemplatePrinter to fetch the result. finish() hands back
 * markup, not live elements, for the printed document.
 */
#include "TemplatePageScript.h"

namespace TemplatePageScript {

// The guard keeps existing state if the source runs again in the same document. Blocks fill a
// column downwards: unless the page is still empty, one that pushes the content past the page
// height is removed and tried in the next column; after the last column it is left out of `used`,
// so the caller sends it again for the next page. finish() measures twice because a footer may
// follow the filler: with height 900 and a page block ending at 600, the filler first gets 300; a
// 40-pixel footer then ends at 940, so the filler shrinks to 260.
QString source()
{
    // Class names are compared with the whole class attribute, so an element
    // with two classes is none of the template's parts.
    return QStringLiteral(R"JS(
(function () {
  if (window.__qlPrint) return;
  const Q = window.__qlPrint = {};
  const MaximumColumns = 64;

  // An element's bottom as the page lays it out: its offset down the chain
  // of offset parents plus its scroll height, in whole pixels.
  function bottom(element) {
    let y = element.offsetTop;
    for (let a = element.offsetParent; a && a instanceof HTMLElement; a = a.offsetParent)
      y += a.offsetTop;
    return Math.floor(y + element.scrollHeight);
  }
  function integer(text) {
    const n = parseInt(text || '', 10);
    return isNaN(n) ? 0 : n;
  }
  function parsed(html) {
    const t = document.createElement('template');
    t.innerHTML = html;
    return t.content.firstElementChild;
  }

  Q.prepare = function (width, height) {
    let columns = 1, single = false;
    for (const meta of Array.from(document.getElementsByTagName('meta'))) {
      const name = meta.getAttribute('name');
      if (name === 'columns-per-page') {
        columns = integer(meta.getAttribute('content'));
        meta.remove();
      } else if (name === 'single-media-per-page-only') {
        single = integer(meta.getAttribute('content')) !== 0;
        meta.remove();
      }
    }
    // Fewer than one column would place nothing; thousands would only
    // make empty cells.
    columns = Math.min(Math.max(columns, 1), MaximumColumns);
    const content = document.getElementById('content');
    if (!content) return { error: 'no element with id "content"' };
    const medium = content.querySelector('[class="medium"]');
    const page = content.querySelector('[class="page"]');
    if (!medium) return { error: 'no element of class "medium"' };
    if (!page) return { error: 'no element of class "page"' };
    const cell = medium.parentElement;
    const row = cell ? cell.parentElement : null;
    if (!cell || cell.tagName !== 'TD' || !row || row.tagName !== 'TR')
      return { error: 'the "medium" element is not in a cell of a table row' };
    Q.width = width;
    Q.height = height;
    Q.columns = columns;
    Q.single = single;
    document.documentElement.style.width = width + 'px';
    const block = medium.outerHTML;
    row.setAttribute('data-ql-row', '');
    cell.remove();
    return { columns: columns, single: single, block: block, content: content.outerHTML,
             head: document.head ? document.head.innerHTML : '' };
  };

  Q.start = function (html, first) {
    const fresh = parsed(html);
    document.getElementById('content').replaceWith(fresh);
    if (!first) {
      for (const e of Array.from(fresh.querySelectorAll('[class="firstonly"]')))
        e.remove();
    }
    const row = fresh.querySelector('tr[data-ql-row]');
    row.removeAttribute('data-ql-row');
    Q.content = fresh;
    Q.page = fresh.querySelector('[class="page"]');
    Q.cells = [];
    for (let i = 0; i < Q.columns; ++i) {
      const td = document.createElement('td');
      td.setAttribute('valign', 'top');
      td.style.verticalAlign = 'top';
      row.appendChild(td);
      Q.cells.push(td);
    }
    Q.column = 0;
    Q.onPage = 0;
    Q.full = false;
  };

  // Pictures take their size once loaded; measuring before that would see
  // them empty. Their load and error events are waited for rather than
  // decode(): a page that is never shown on screen may never decode, and
  // the pagination would wait for ever. For the same reason a picture
  // marked to load lazily loads at once (it would wait to be scrolled
  // into a view there is none of), and one that neither loads nor fails
  // is measured as it stands after a while.
  const PictureWaitMs = 10000;
  function pictures(element) {
    const waits = Array.from(element.querySelectorAll('img'), (img) => {
      img.loading = 'eager';
      return img.complete ? null : new Promise((resolve) => {
        img.addEventListener('load', resolve, { once: true });
        img.addEventListener('error', resolve, { once: true });
      });
    });
    return Promise.race([Promise.all(waits),
                        new Promise((resolve) => setTimeout(resolve, PictureWaitMs))]);
  }

  async function place(blocks) {
    let used = 0, clipped = 0;
    for (const html of blocks) {
      if (Q.full) break;
      let placed = false;
      while (Q.column < Q.columns) {
        const element = parsed(html);
        if (!element) { placed = true; break; }
        Q.cells[Q.column].appendChild(element);
        await pictures(element);
        if (Q.single) {
          // One item a page, whatever the columns.
          placed = true;
          Q.full = true;
          break;
        }
        if (bottom(Q.content) > Q.height) {
          if (Q.onPage === 0) {
            // Too tall even for an empty page: it stands alone, cut short
            // so that what follows it (a footer) still shows, rather than
            // waiting for a page it never fits.
            const over = bottom(Q.content) - Q.height;
            element.style.overflow = 'hidden';
            element.style.maxHeight = Math.max(0, element.offsetHeight - over) + 'px';
            placed = true;
            clipped += 1;
            Q.full = true;
            break;
          }
          element.remove();
          Q.column += 1;
          continue;
        }
        placed = true;
        break;
      }
      if (!placed) {
        Q.full = true;
        break;
      }
      Q.onPage += 1;
      used += 1;
    }
    return { used: used, full: Q.full, clipped: clipped };
  }

  Q.add = function (blocks, token) {
    place(blocks).then((r) => { Q.result = r; },
                       (e) => { Q.result = { error: String(e) }; })
                 .then(() => { document.title = token; });
  };

  Q.finish = function () {
    const format = (h) => 'clear: both; height: ' + h + 'px';
    const filler = document.createElement('div');
    filler.setAttribute('style', format(0));
    Q.page.appendChild(filler);
    const pad = Math.max(0, Math.floor(Q.height - bottom(Q.page)));
    filler.setAttribute('style', format(pad));
    const overflow = Math.max(0, Math.floor(bottom(Q.content) - Q.height));
    filler.setAttribute('style', format(Math.max(0, pad - overflow)));
    return document.body.innerHTML;
  };
})();
)JS");
}

}  // namespace TemplatePageScript
