/** Points shown for a user: total_points, else points, else 0. */
export function pointsOf(user: { total_points?: unknown; points?: unknown } | null | undefined): number {
  if (!user) return 0
  if (user.total_points != null && user.total_points !== '') return Number(user.total_points) || 0
  if (user.points != null && user.points !== '') return Number(user.points) || 0
  return 0
}
