export type AuthMode = 'login' | 'register'

export interface AuthForm {
  mode: AuthMode
  username: string
  password: string
  phone?: string
  confirm?: string
}

/** Mainland mobile number: 11 digits, 1 then 3–9. */
export const PHONE_PATTERN = /^1[3-9]\d{9}$/

/** The first problem with the sign-in or registration form, or '' when it may be sent. */
export function checkAuthForm(f: AuthForm): string {
  const name = f.username.trim()
  if (!name) return '请输入用户名'
  if (f.mode === 'register' && Array.from(name).length < 3) return '用户名至少 3 位'
  if (!f.password) return '请输入密码'
  if (f.mode === 'register') {
    const phone = (f.phone ?? '').trim()
    if (!phone) return '请输入手机号'
    if (!PHONE_PATTERN.test(phone)) return '手机号格式不正确'
    if (!f.confirm) return '请再次输入密码'
    if (f.password !== f.confirm) return '两次输入的密码不一致'
  }
  return ''
}

export interface PasswordChangeForm {
  oldPassword: string
  newPassword: string
  confirm: string
}

export function checkPasswordChange(f: PasswordChangeForm): string {
  if (!f.oldPassword) return '请输入原密码'
  if (!f.newPassword) return '请输入新密码'
  if (Array.from(f.newPassword).length < 6) return '新密码至少 6 位'
  if (!f.confirm) return '请再次输入新密码'
  if (f.newPassword !== f.confirm) return '两次输入的新密码不一致'
  return ''
}
