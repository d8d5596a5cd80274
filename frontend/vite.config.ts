import { defineConfig } from 'vitest/config'
import vue from '@vitejs/plugin-vue'
import product from '../product.json'

export default defineConfig({
  plugins: [
    vue(),
    // The page title is the product name of product.json, like every other product setting.
    { name: 'product-title', transformIndexHtml: (html) => html.replace('%PRODUCT_NAME%', product.name) },
  ],
  server: { fs: { allow: ['..'] } },
  test: {
    environment: 'happy-dom',
    include: ['tests/**/*.test.ts'],
  },
})
