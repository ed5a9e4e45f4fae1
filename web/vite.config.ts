import { readFileSync } from 'node:fs'
import { fileURLToPath } from 'node:url'
import vue from '@vitejs/plugin-vue'
import { defineConfig, type Plugin } from 'vitest/config'

// The logo is kept once in the sources; the document's icon at the root of the page is the same
// bytes, written by the build (and served by the dev server) under the name the document asks for.
const logoPath = fileURLToPath(new URL('./src/assets/tovik.png', import.meta.url))

function favicon(): Plugin {
  return {
    name: 'tovik-favicon',
    configureServer(server) {
      server.middlewares.use('/favicon.png', (_req, res) => {
        res.setHeader('Content-Type', 'image/png')
        res.end(readFileSync(logoPath))
      })
    },
    generateBundle() {
      this.emitFile({ type: 'asset', fileName: 'favicon.png', source: readFileSync(logoPath) })
    },
  }
}

export default defineConfig({
  base: '/',
  plugins: [vue(), favicon()],
  resolve: {
    alias: { '@': fileURLToPath(new URL('./src', import.meta.url)) },
  },
  build: {
    // Every asset is its own file: the program serves them from its embedded table by path.
    assetsInlineLimit: 0,
    // The main bundle carries the UI kit and the player's libraries on purpose; it is read from
    // memory, not from the network.
    chunkSizeWarningLimit: 4096,
    reportCompressedSize: false,
  },
  test: {
    environment: 'jsdom',
    include: ['tests/**/*.test.ts'],
    restoreMocks: true,
    // Screens mount the whole UI kit in jsdom: on a small or busy machine one case can take
    // several seconds, which is no fault of the case.
    testTimeout: 30000,
  },
})
