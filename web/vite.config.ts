/// <reference types="vitest/config" />
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import tailwindcss from '@tailwindcss/vite';
import react from '@vitejs/plugin-react';
import { defineConfig, type Plugin } from 'vite';

const platformsDir = join(import.meta.dirname, 'platforms');
// The program's mark is drawn once, in icons/; the UI serves that very file.
const logoFile = join(import.meta.dirname, '..', 'icons', 'logo.ico');

// The platform icons live in web/platforms/ and are served under /platforms/, the logo at /logo.ico.
function platformIcons(): Plugin {
  return {
    name: 'talv-platform-icons',
    configureServer(server) {
      server.middlewares.use('/logo.ico', (_req, res) => {
        res.setHeader('Content-Type', 'image/vnd.microsoft.icon');
        res.end(readFileSync(logoFile));
      });
      server.middlewares.use('/platforms', (req, res, next) => {
        const name = (req.url ?? '').replace(/^\//, '').split('?')[0] ?? '';
        if (!/^[a-z0-9_]+\.(svg|png)$/.test(name)) return next();
        try {
          const data = readFileSync(join(platformsDir, name));
          res.setHeader('Content-Type', name.endsWith('.svg') ? 'image/svg+xml' : 'image/png');
          res.end(data);
        } catch {
          next();
        }
      });
    },
    generateBundle() {
      this.emitFile({ type: 'asset', fileName: 'logo.ico', source: readFileSync(logoFile) });
      for (const name of readdirSync(platformsDir)) {
        if (!/\.(svg|png)$/.test(name)) continue;
        this.emitFile({ type: 'asset', fileName: `platforms/${name}`, source: readFileSync(join(platformsDir, name)) });
      }
    },
  };
}

export default defineConfig({
  plugins: [react(), tailwindcss(), platformIcons()],
  build: { outDir: 'dist', emptyOutDir: true, assetsInlineLimit: 0 },
  // The development build of the program loads its UI from this address.
  server: { host: 'localhost', port: 1420, strictPort: true },
  test: {
    projects: [
      {
        extends: true,
        test: {
          name: 'unit',
          environment: 'jsdom',
          include: ['src/**/*.test.{ts,tsx}'],
          setupFiles: ['src/test_setup.ts'],
          // Generous: the suite shares the machine with native builds and GUI suites, and a file's first
          // test also pays for importing its views (over 20 s was seen on a loaded machine).
          testTimeout: 60000,
        },
      },
      {
        extends: true,
        test: {
          name: 'browser',
          environment: 'node',
          include: ['e2e/**/*.test.ts'],
          testTimeout: 60000,
          hookTimeout: 60000,
          fileParallelism: false,
        },
      },
    ],
  },
});
