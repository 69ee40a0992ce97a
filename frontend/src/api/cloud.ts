import type { ApiRequest } from './http'

export interface CloudUser {
  id?: number | string
  username?: string
  points?: number
  total_points?: number
  daily_points_quota?: number
  daily_points_expire_at?: string
  [k: string]: unknown
}

export interface Announcement {
  id: number | string
  title?: string
  content?: string
}

export interface LoginReply {
  token?: string
  user?: CloudUser | null
  username?: string
  points?: number
  total_points?: number
  announcement?: Announcement | null
}

export interface TraceSource {
  download_url?: string
  headers?: Record<string, string> | null
  resolution?: string
  size_text?: string
  size_bytes?: number
}

export interface TraceMeta {
  aweme_id?: string
  author_nickname?: string
  author_avatar?: string
  cover?: string
  resolution?: string
  aspect_ratio?: string
  width?: number
  height?: number
  [k: string]: unknown
}

export interface TraceReply {
  title?: string
  source?: TraceSource
  meta?: TraceMeta
  deduct_points?: number
  remaining_points?: number
}

export interface PageOf<T> {
  list: T[]
  total: number
}

export const TRACE_TIMEOUT_MS = 60_000

function pageQuery(page = 1, pageSize = 20): string {
  return `page=${encodeURIComponent(page)}&page_size=${encodeURIComponent(pageSize)}`
}

/** The named cloud calls, one per endpoint of the cloud service. */
export function createCloudApi(apiRequest: ApiRequest) {
  return {
    login: (username: string, password: string) =>
      apiRequest<LoginReply>('POST', '/api/client/auth/login', { username, password }),
    register: (username: string, password: string, phone: string, promoCode = '') =>
      apiRequest<unknown>('POST', '/api/client/auth/register', { username, password, phone, promo_code: promoCode }),
    logout: () => apiRequest<unknown>('POST', '/api/client/auth/logout', {}),
    userInfo: () => apiRequest<CloudUser>('GET', '/api/client/user/info'),
    trace: (url: string, opts: { signal?: AbortSignal; background?: boolean } = {}) =>
      apiRequest<TraceReply>(
        'POST',
        '/api/client/trace',
        { url },
        { signal: opts.signal, timeoutMs: TRACE_TIMEOUT_MS, ...(opts.background ? { background: true } : {}) },
      ),
    changePassword: (oldPassword: string, newPassword: string) =>
      apiRequest<unknown>('PUT', '/api/client/user/password', { old_password: oldPassword, new_password: newPassword }),
    pointRecords: (page = 1, pageSize = 20) =>
      apiRequest<PageOf<Record<string, unknown>>>('GET', '/api/client/point/records?' + pageQuery(page, pageSize)),
    traceRecords: (page = 1, pageSize = 20) =>
      apiRequest<PageOf<Record<string, unknown>>>('GET', '/api/client/trace/records?' + pageQuery(page, pageSize)),
    exeBanner: () => apiRequest<{ content?: string; url?: string }>('GET', '/api/client/config/exe-banner'),
    ffmpegRuntime: () => apiRequest<unknown>('GET', '/api/client/config/ffmpeg-runtime'),
    payConfig: () => apiRequest<Record<string, unknown>>('GET', '/api/client/pay/config'),
    payCreate: (order: { order_type: 'points'; points: number } | { order_type: 'plan'; plan_index: number; days: number }) =>
      apiRequest<{ order_no: string; qr_code: string; amount_fen: number }>('POST', '/api/client/hostingpay/create', order),
    payStatus: (orderNo: string) =>
      apiRequest<{ status: string }>('GET', '/api/client/hostingpay/status?order_no=' + encodeURIComponent(orderNo)),
  }
}

export type CloudApi = ReturnType<typeof createCloudApi>
