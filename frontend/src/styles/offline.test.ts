import { readdirSync, readFileSync } from 'node:fs'
import { dirname, join, relative } from 'node:path'
import { fileURLToPath } from 'node:url'
import { describe, expect, it } from 'vitest'

// Opening a page must not reach any host but the page's own: the start page and the styles are
// loaded before any code runs, so a font or stylesheet from elsewhere would go out on every start.
const frontend = join(dirname(fileURLToPath(import.meta.url)), '..', '..')

const isForeign = (ref: string) => /^(?:[a-z][a-z0-9+.-]*:)?\/\//i.test(ref.trim().replace(/^['"]|['"]$/g, ''))

/** Addresses the browser fetches without a click: <link href>, src attributes, url() and @import. */
function foreignLoads(text: string): string[] {
  const refs = [
    ...text.matchAll(/<link\b[^>]*?\bhref\s*=\s*["']([^"']*)["']/gi),
    ...text.matchAll(/\bsrc\s*=\s*["']([^"']*)["']/gi),
    ...text.matchAll(/url\(\s*([^)]*?)\s*\)/gi),
    ...text.matchAll(/@import\s+(["'][^"']*["'])/gi),
  ].map((m) => m[1])
  return refs.filter(isForeign)
}

function filesUnder(dir: string, suffix: string): string[] {
  return readdirSync(dir, { recursive: true, encoding: 'utf8' })
    .filter((f) => f.endsWith(suffix))
    .map((f) => join(dir, f))
}

describe('start-up loads', () => {
  it.each([
    ['<link rel="preconnect" href="https://fonts.example.com" />', ['https://fonts.example.com']],
    ['<link rel="stylesheet" href="//cdn.example.com/a.css">', ['//cdn.example.com/a.css']],
    ["@import url('https://fonts.example.com/css2?family=X');", ["'https://fonts.example.com/css2?family=X'"]],
    ['@import "http://example.com/a.css";', ['"http://example.com/a.css"']],
    ['src: url(//cdn.example.com/x.woff2) format("woff2");', ['//cdn.example.com/x.woff2']],
    ['<link rel="icon" href="/favicon.svg" /><script type="module" src="/src/main.ts"></script>', []],
    ["src: local('Noto Sans CJK SC'), url(./fonts/a.woff2);", []],
    ['fill: url(#brand-gradient);', []],
    ['<a href="https://example.com/help">帮助</a>', []],
  ])('%s', (text, found) => {
    expect(foreignLoads(text)).toEqual(found)
  })

  const sources = [
    join(frontend, 'index.html'),
    ...filesUnder(join(frontend, 'src'), '.css'),
    ...filesUnder(join(frontend, 'src'), '.vue'),
  ]

  it.each(sources.map((f) => [relative(frontend, f), f]))('%s loads nothing from another host', (_name, file) => {
    expect(foreignLoads(readFileSync(file, 'utf8'))).toEqual([])
  })
})
