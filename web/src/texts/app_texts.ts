// Texts of the stores and the start-up screen.
export const APP_TEXTS = {
  waiting: '正在验证登录状态…',
  productName: '岚屿笺',
  loadAccountsFailed: '加载账号失败: ',
  openAccountFailed: '打开账号失败: ',
  loginOk: '登录成功',
  registerOk: '注册成功，已自动登录',
  codeSent: '验证码已发送，请查收邮箱',
  passwordReset: '密码已重置，请登录',
  passwordChanged: '密码已修改',
  loggedOut: '已退出登录',
  accountSaved: (name: string) => `账号「${name}」已保存`,
  accountDeleted: '账号已删除',
  reloading: '页面正在重新加载',
  cacheCleared: '缓存已清空并重新加载',
  translationSaved: '翻译设置已保存并同步',
  selectAccountFirst: '请先选择一个账号',
  phraseInjected: '话术已注入输入框',
  loadPlatformsFailed: '加载平台清单失败:',
  nicknamePending: '读取昵称中…（打开会话后稍候）',
} as const;

export const UI_VERSION = '0.1.0';

export const LANGUAGE_OPTIONS: readonly { value: string; label: string }[] = [
  { value: 'auto', label: '自动检测' },
  { value: 'zh-CN', label: '简体中文' },
  { value: 'zh-TW', label: '繁體中文' },
  { value: 'en', label: 'English' },
  { value: 'ja', label: '日本語' },
  { value: 'ko', label: '한국어' },
  { value: 'es', label: 'Español' },
  { value: 'fr', label: 'Français' },
  { value: 'de', label: 'Deutsch' },
  { value: 'ru', label: 'Русский' },
  { value: 'ar', label: 'العربية' },
  { value: 'pt', label: 'Português' },
  { value: 'th', label: 'ไทย' },
  { value: 'vi', label: 'Tiếng Việt' },
];

export const TARGET_LANGUAGE_OPTIONS = LANGUAGE_OPTIONS.slice(1);
