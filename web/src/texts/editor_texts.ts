// Texts of the account editor.
export const EDITOR_TEXTS = {
  titleEdit: '修改账号',
  titleAdd: '添加应用',
  subtitle: '三步即可：选应用 → 起名字 → 海外号打开代理后保存',
  notice: '每个账号自动使用独立浏览器指纹、独立缓存和 Cookie，互不影响。 不用手动改指纹。海外平台请打开下方「使用代理」。',
  platformHeading: '1. 点选要打开的应用',
  noUrl: '自己填写网址',
  usernameLabel: '2. 用户名（必填一项）',
  usernamePlaceholder: '例如：店铺A 或 Telegram 账号',
  nicknameLabel: '昵称（可选，悬停优先显示）',
  nicknamePlaceholder: '有昵称就填，没有可留空',
  proxyHeading: '3. 使用代理（翻墙）',
  proxyHint: '海外应用打不开时打开开关。大陆网会自动填入服务器下发的默认代理，可改可测。',
  proxyOn: '代理已开',
  proxyOff: '打开代理',
  hostPlaceholder: '主机，例如 proxy.example.com',
  portPlaceholder: '端口',
  proxyUserPlaceholder: '用户名（没有就留空）',
  proxyPasswordPlaceholder: '密码（没有就留空）',
  test: '先测一下能不能连',
  testing: '检测中…',
  testOk: (ip: string, ms: number | null | undefined) => `成功，出口 IP ${ip} · ${ms ?? ''}ms`,
  testFailed: (error: string) => `失败：${error}`,
  testFailedDefault: '连接失败',
  advancedShow: '高级：改网页地址（一般不用动）',
  advancedHide: '收起高级选项',
  urlLabel: '网页地址',
  urlPlaceholder: 'https://',
  cancel: '取消',
  saving: '保存中…',
  saveEdit: '保存修改',
  saveAdd: '保存并打开',
  defaultProxyFailed: 'resolve default proxy failed:',
} as const;

export const REGION_TABS = [
  { id: 'overseas', label: '海外应用', hint: 'Telegram / WhatsApp 等，通常要开代理' },
  { id: 'mainland', label: '大陆应用', hint: '微信 / 抖音等，一般不用代理' },
  { id: 'custom', label: '自定义网址', hint: '自己填网页链接' },
] as const;

export type Region = (typeof REGION_TABS)[number]['id'];

export const TELEGRAM_WEB_URL = 'https://web.telegram.org/a/';
