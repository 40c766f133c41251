// Texts of the sign-in screen.
export const LOGIN_TEXTS = {
  logoAlt: '岚屿笺',
  heading: '岚屿笺',
  tagline: '聚合出海 · 实时翻译',
  tabLogin: '登录',
  tabRegister: '注册',
  email: '邮箱',
  emailPlaceholder: 'name@example.com',
  code: '邮箱验证码',
  codePlaceholder: '6 位验证码',
  getCode: '获取验证码',
  countdown: (s: number) => `${s}s`,
  password: '密码',
  newPassword: '新密码',
  passwordPlaceholder: '至少 6 位',
  busy: '请稍候…',
  submitLogin: '登录',
  submitRegister: '验证并注册',
  submitForgot: '重置密码',
  forgot: '忘记密码？',
  backToLogin: '返回登录',
  senderLine: (sender: string) => `验证邮件由 ${sender} 发送`,
} as const;

// The address the service sends its verification mail from: a build setting.
export const MAIL_SENDER: string = import.meta.env.VITE_TALV_MAIL_SENDER ?? 'noreply@talvenor.com';
