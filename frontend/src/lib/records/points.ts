/** The amount of a point change: "+10" in green above 0, else the plain number in red. */
export function pointChange(amount: unknown): { text: string; positive: boolean } {
  const n = Number(amount) || 0
  return n > 0 ? { text: '+' + n, positive: true } : { text: String(n), positive: false }
}
