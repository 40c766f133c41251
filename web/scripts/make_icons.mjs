// Writes the platform icons into platforms/ and the product logo into public/logo.ico.
// Run by hand when the icon set changes; the output is committed. Needs rsvg-convert and icotool.
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const out = join(root, 'platforms');
const icons = join(root, 'node_modules', 'simple-icons', 'icons');
mkdirSync(out, { recursive: true });

// Icon name -> simple-icons slug (CC0 glyphs, drawn in the brand colour).
const FROM_SIMPLE_ICONS = {
  bilibili: 'bilibili',
  discord: 'discord',
  douban: 'douban',
  douyin: 'tiktok',
  facebook: 'facebook',
  gmail: 'gmail',
  instagram: 'instagram',
  kakaotalk: 'kakaotalk',
  kuaishou: 'kuaishou',
  line: 'line',
  messenger: 'messenger',
  metabusiness: 'meta',
  pinterest: 'pinterest',
  qq: 'qq',
  reddit: 'reddit',
  snapchat: 'snapchat',
  telegram: 'telegram',
  tiktok: 'tiktok',
  tinder: 'tinder',
  twitter: 'x',
  vk: 'vk',
  wechat: 'wechat',
  weibo: 'sinaweibo',
  whatsapp: 'whatsapp',
  youtube: 'youtube',
  zalo: 'zalo',
  zhihu: 'zhihu',
};

function glyphPath(slug) {
  const svg = readFileSync(join(icons, `${slug}.svg`), 'utf8');
  const m = svg.match(/<path d="([^"]+)"/);
  if (!m) throw new Error(`no path in ${slug}`);
  return m[1];
}

function hexOf(slug) {
  const data = JSON.parse(readFileSync(join(root, 'node_modules', 'simple-icons', 'data', 'simple-icons.json'), 'utf8'));
  const list = Array.isArray(data) ? data : data.icons;
  const title = readFileSync(join(icons, `${slug}.svg`), 'utf8').match(/<title>([^<]+)<\/title>/)?.[1];
  return list.find((i) => i.slug === slug || i.title === title)?.hex ?? '000000';
}

function light(hex) {
  const n = parseInt(hex, 16);
  const [r, g, b] = [(n >> 16) & 255, (n >> 8) & 255, n & 255];
  return 0.299 * r + 0.587 * g + 0.114 * b > 200;
}

function brandSvg(slug) {
  const hex = hexOf(slug);
  const d = glyphPath(slug);
  // A glyph too light for the white icon box stands on a tile of its colour instead.
  if (light(hex)) {
    return `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><rect width="24" height="24" rx="5" fill="#${hex}"/><g transform="translate(4 4) scale(0.6667)"><path fill="#111111" d="${d}"/></g></svg>\n`;
  }
  return `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="#${hex}" d="${d}"/></svg>\n`;
}

function letterTile(letter, fill, text = '#ffffff', size = 64) {
  return `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 ${size} ${size}" width="${size}" height="${size}"><rect width="${size}" height="${size}" rx="${size * 0.22}" fill="${fill}"/><text x="50%" y="50%" dy=".35em" text-anchor="middle" font-family="DejaVu Sans, Arial, sans-serif" font-weight="700" font-size="${size * 0.56}" fill="${text}">${letter}</text></svg>\n`;
}

const OWN_SVG = {
  custom: `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="#64748b" stroke-width="1.6" stroke-linecap="round" stroke-linejoin="round"><circle cx="12" cy="12" r="9.2"/><path d="M2.8 12h18.4"/><path d="M12 2.8c2.6 2.5 3.9 5.6 3.9 9.2s-1.3 6.7-3.9 9.2c-2.6-2.5-3.9-5.6-3.9-9.2S9.4 5.3 12 2.8z"/><path d="M4.2 7.2h15.6M4.2 16.8h15.6"/></svg>\n`,
  jike: letterTile('J', '#6b7280'),
  xiaohongshu: letterTile('X', '#6b7280'),
  // A handset inside a speech bubble.
  googletalk: `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="#4285F4" d="M12 2C6.5 2 2 5.9 2 10.7c0 2.7 1.4 5.1 3.7 6.7L5 22l4.4-2.6c.8.2 1.7.3 2.6.3 5.5 0 10-3.9 10-8.7S17.5 2 12 2z"/><path fill="#ffffff" d="M9.3 6.6l1.4 1.9c.3.4.2.9-.1 1.2l-.8.7c.6 1.3 1.6 2.3 2.9 2.9l.7-.8c.3-.3.8-.4 1.2-.1l1.9 1.4c.4.3.5.8.2 1.2l-.6.9c-.4.6-1.2.9-1.9.7-3.3-1-5.9-3.6-6.9-6.9-.2-.7.1-1.5.7-1.9l.9-.6c.4-.3.9-.2 1.2.2z"/></svg>\n`,
};

// PNG icons of our own design with the pixel sizes the asset table expects.
const bubble = (fill) =>
  `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 64 64"><rect width="64" height="64" rx="14" fill="${fill}"/><path fill="#ffffff" d="M32 14c-10.5 0-19 7.2-19 16.1 0 5 2.7 9.5 7 12.5L18.5 51l8.4-4.7c1.6.4 3.3.6 5.1.6 10.5 0 19-7.2 19-16.1S42.5 14 32 14z"/></svg>\n`;
const OWN_PNG = {
  dingtalk: { svg: letterTile('钉', '#1677FF'), w: 32, h: 32 },
  feishu: { svg: letterTile('飞', '#3370FF'), w: 128, h: 128 },
  linkedin: { svg: letterTile('in', '#0A66C2'), w: 64, h: 64 },
  skype: { svg: bubble('#00AFF0'), w: 128, h: 128 },
  slack: { svg: letterTile('#', '#4A154B'), w: 35, h: 34 },
  teams: { svg: bubble('#00AFF0'), w: 128, h: 128 },
  tieba: { svg: letterTile('吧', '#4E6EF2'), w: 32, h: 32 },
};

const tmp = mkdtempSync(join(tmpdir(), 'talv-icons-'));
try {
  for (const [name, slug] of Object.entries(FROM_SIMPLE_ICONS)) writeFileSync(join(out, `${name}.svg`), brandSvg(slug));
  for (const [name, svg] of Object.entries(OWN_SVG)) writeFileSync(join(out, `${name}.svg`), svg);
  for (const [name, { svg, w, h }] of Object.entries(OWN_PNG)) {
    const src = join(tmp, `${name}.svg`);
    writeFileSync(src, svg);
    execFileSync('rsvg-convert', ['-w', String(w), '-h', String(h), '-o', join(out, `${name}.png`), src]);
  }
  // teams and skype share one picture byte for byte.
  writeFileSync(join(out, 'teams.png'), readFileSync(join(out, 'skype.png')));

  const logoSvg = join(tmp, 'logo.svg');
  writeFileSync(logoSvg, readFileSync(join(root, 'scripts', 'logo.svg')));
  const logoPng = join(tmp, 'logo.png');
  execFileSync('rsvg-convert', ['-w', '256', '-h', '256', '-o', logoPng, logoSvg]);
  mkdirSync(join(root, 'public'), { recursive: true });
  execFileSync('icotool', ['-c', '-o', join(root, 'public', 'logo.ico'), '-r', logoPng]);
} finally {
  rmSync(tmp, { recursive: true, force: true });
}
