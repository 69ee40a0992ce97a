/** Only texts holding both "http" and "douyin" (any case) are sent to the trace service. */
export function isTraceableText(text: string): boolean {
  const lower = text.toLowerCase()
  return lower.includes('http') && lower.includes('douyin')
}

export const MSG_INVALID_LINK = '请输入有效的抖音分享链接'
export const MSG_TRACING = '正在解析视频信息…'
