// The page address's query as it was when the pages started, before any route redirect.
const initial = typeof window !== 'undefined' ? window.location.search : ''

export function startupParam(name: string): string | null {
  return new URLSearchParams(initial).get(name)
}
