#pragma once
#include <string_view>

namespace talv::accounts {

// The built-in platform list, parsed afresh on every call. `logo` is carried for the icon set and
// skipped by the reader.
inline constexpr std::string_view platform_manifest_text = R"json([
  {"id": "wechat", "name": "微信", "url": "https://wx.qq.com", "color": "#07C160", "letter": "WC", "region": "mainland", "version": "1.0.0", "order": 1, "logo": "wechat"},
  {"id": "qq", "name": "QQ", "url": "https://im.qq.com", "color": "#12B7F5", "letter": "Q", "region": "mainland", "version": "1.0.0", "order": 2, "logo": "qq"},
  {"id": "douyin", "name": "抖音", "url": "https://www.douyin.com", "color": "#000000", "letter": "DY", "region": "mainland", "version": "1.0.0", "order": 3, "logo": "douyin"},
  {"id": "weibo", "name": "微博", "url": "https://weibo.com", "color": "#E6162D", "letter": "WB", "region": "mainland", "version": "1.0.0", "order": 4, "logo": "weibo"},
  {"id": "xiaohongshu", "name": "小红书", "url": "https://www.xiaohongshu.com", "color": "#FF2442", "letter": "XHS", "region": "mainland", "version": "1.0.0", "order": 5, "logo": "xiaohongshu"},
  {"id": "zhihu", "name": "知乎", "url": "https://www.zhihu.com", "color": "#0084FF", "letter": "ZH", "region": "mainland", "version": "1.0.0", "order": 6, "logo": "zhihu"},
  {"id": "bilibili", "name": "哔哩哔哩", "url": "https://www.bilibili.com", "color": "#FB7299", "letter": "B", "region": "mainland", "version": "1.0.0", "order": 7, "logo": "bilibili"},
  {"id": "tieba", "name": "百度贴吧", "url": "https://tieba.baidu.com", "color": "#4E6EF2", "letter": "TB", "region": "mainland", "version": "1.0.0", "order": 8, "logo": "tieba"},
  {"id": "douban", "name": "豆瓣", "url": "https://www.douban.com", "color": "#007722", "letter": "DB", "region": "mainland", "version": "1.0.0", "order": 9, "logo": "douban"},
  {"id": "dingtalk", "name": "钉钉", "url": "https://im.dingtalk.com", "color": "#1677FF", "letter": "DT", "region": "mainland", "version": "1.0.0", "order": 10, "logo": "dingtalk"},
  {"id": "feishu", "name": "飞书", "url": "https://www.feishu.cn", "color": "#3370FF", "letter": "FS", "region": "mainland", "version": "1.0.0", "order": 11, "logo": "feishu"},
  {"id": "kuaishou", "name": "快手", "url": "https://www.kuaishou.com", "color": "#FF4906", "letter": "KS", "region": "mainland", "version": "1.0.0", "order": 12, "logo": "kuaishou"},
  {"id": "jike", "name": "即刻", "url": "https://web.okjike.com", "color": "#FF7426", "letter": "JK", "region": "mainland", "version": "1.0.0", "order": 13, "logo": "jike"},
  {"id": "whatsapp", "name": "WhatsApp 基础版", "url": "https://web.whatsapp.com", "color": "#25D366", "letter": "W", "region": "overseas", "version": "1.0.0", "order": 1, "logo": "whatsapp"},
  {"id": "whatsapp_broadcast", "name": "WhatsApp 群发版", "url": "https://web.whatsapp.com", "color": "#25D366", "letter": "WB", "region": "overseas", "version": "1.0.0", "order": 2, "logo": "whatsapp_broadcast"},
  {"id": "whatsapp_crm", "name": "WhatsApp CRM 版", "url": "https://web.whatsapp.com", "color": "#25D366", "letter": "WC", "region": "overseas", "version": "1.0.0", "order": 3, "logo": "whatsapp_crm"},
  {"id": "whatsapp_autoreply", "name": "WhatsApp 自动回复版", "url": "https://web.whatsapp.com", "color": "#25D366", "letter": "WA", "region": "overseas", "version": "1.0.0", "order": 4, "logo": "whatsapp_autoreply"},
  {"id": "telegram", "name": "Telegram", "url": "https://web.telegram.org/a/", "color": "#2AABEE", "letter": "TG", "region": "overseas", "version": "1.0.1", "order": 5, "logo": "telegram"},
  {"id": "line", "name": "LINE", "url": "https://line.me", "color": "#06C755", "letter": "L", "region": "overseas", "version": "1.0.0", "order": 6, "logo": "line"},
  {"id": "messenger", "name": "Messenger", "url": "https://www.messenger.com", "color": "#0084FF", "letter": "M", "region": "overseas", "version": "1.0.0", "order": 7, "logo": "messenger"},
  {"id": "facebook", "name": "Facebook", "url": "https://www.facebook.com", "color": "#1877F2", "letter": "F", "region": "overseas", "version": "1.0.0", "order": 8, "logo": "facebook"},
  {"id": "instagram", "name": "Instagram", "url": "https://www.instagram.com", "color": "#E4405F", "letter": "IG", "region": "overseas", "version": "1.0.0", "order": 9, "logo": "instagram"},
  {"id": "twitter", "name": "Twitter / X", "url": "https://x.com", "color": "#1DA1F2", "letter": "X", "region": "overseas", "version": "1.0.0", "order": 10, "logo": "twitter"},
  {"id": "tiktok", "name": "TikTok", "url": "https://www.tiktok.com", "color": "#010101", "letter": "TT", "region": "overseas", "version": "1.0.0", "order": 11, "logo": "tiktok"},
  {"id": "zalo", "name": "Zalo", "url": "https://chat.zalo.me", "color": "#0068FF", "letter": "Z", "region": "overseas", "version": "1.0.0", "order": 12, "logo": "zalo"},
  {"id": "discord", "name": "Discord", "url": "https://discord.com/app", "color": "#5865F2", "letter": "D", "region": "overseas", "version": "1.0.0", "order": 13, "logo": "discord"},
  {"id": "skype", "name": "Skype", "url": "https://web.skype.com", "color": "#00AFF0", "letter": "SK", "region": "overseas", "version": "1.0.0", "order": 14, "logo": "skype"},
  {"id": "snapchat", "name": "Snapchat", "url": "https://web.snapchat.com", "color": "#FFFC00", "letter": "SN", "region": "overseas", "version": "1.0.0", "order": 15, "logo": "snapchat"},
  {"id": "reddit", "name": "Reddit", "url": "https://www.reddit.com", "color": "#FF4500", "letter": "R", "region": "overseas", "version": "1.0.0", "order": 16, "logo": "reddit"},
  {"id": "linkedin", "name": "LinkedIn", "url": "https://www.linkedin.com", "color": "#0A66C2", "letter": "IN", "region": "overseas", "version": "1.0.0", "order": 17, "logo": "linkedin"},
  {"id": "slack", "name": "Slack", "url": "https://app.slack.com", "color": "#4A154B", "letter": "SL", "region": "overseas", "version": "1.0.0", "order": 18, "logo": "slack"},
  {"id": "teams", "name": "Teams", "url": "https://teams.microsoft.com", "color": "#6264A7", "letter": "TM", "region": "overseas", "version": "1.0.0", "order": 19, "logo": "teams"},
  {"id": "kakaotalk", "name": "KakaoTalk", "url": "https://accounts.kakao.com", "color": "#FEE500", "letter": "K", "region": "overseas", "version": "1.0.0", "order": 20, "logo": "kakaotalk"},
  {"id": "vk", "name": "VK", "url": "https://vk.com", "color": "#0077FF", "letter": "V", "region": "overseas", "version": "1.0.0", "order": 21, "logo": "vk"},
  {"id": "pinterest", "name": "Pinterest", "url": "https://www.pinterest.com", "color": "#BD081C", "letter": "P", "region": "overseas", "version": "1.0.0", "order": 22, "logo": "pinterest"},
  {"id": "tinder", "name": "Tinder", "url": "https://tinder.com", "color": "#FF6B6B", "letter": "TD", "region": "overseas", "version": "1.0.0", "order": 23, "logo": "tinder"},
  {"id": "googletalk", "name": "Google Voice", "url": "https://voice.google.com", "color": "#4285F4", "letter": "G", "region": "overseas", "version": "1.0.0", "order": 24, "logo": "googletalk"},
  {"id": "metabusiness", "name": "Meta Business", "url": "https://business.facebook.com", "color": "#0467DF", "letter": "MB", "region": "overseas", "version": "1.0.0", "order": 25, "logo": "metabusiness"},
  {"id": "gmail", "name": "Gmail", "url": "https://mail.google.com", "color": "#EA4335", "letter": "GM", "region": "overseas", "version": "1.0.0", "order": 26, "logo": "gmail"},
  {"id": "youtube", "name": "YouTube", "url": "https://www.youtube.com", "color": "#FF0000", "letter": "YT", "region": "overseas", "version": "1.0.0", "order": 27, "logo": "youtube"},
  {"id": "custom", "name": "自定义", "url": "", "color": "#64748b", "letter": "?", "region": "custom", "version": "1.0.0", "order": 999, "logo": "custom"}
]
)json";

}  // namespace talv::accounts
