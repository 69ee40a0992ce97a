import type { TraceReply } from '../../api/cloud'

/** The status line after a successful trace. */
export function traceSuccessText(reply: Pick<TraceReply, 'deduct_points' | 'remaining_points'>, userPoints: number): string {
  const deduct = Number(reply.deduct_points) || 0
  const remaining = reply.remaining_points != null ? reply.remaining_points : userPoints
  return ['溯源成功', deduct > 0 ? `本次扣 ${deduct} 分` : '本次未扣分', `剩余积分: ${remaining}`].join('，')
}
