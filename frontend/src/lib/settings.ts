// Product settings come from the one file the C++ build reads as well (product.json).
import product from '../../../product.json'

export const PRODUCT_NAME = product.name
// The name's first word is the brand line, the rest the product line.
export const BRAND_WORD = product.name.split(' ')[0]
export const PRODUCT_WORD = product.name.split(' ').slice(1).join(' ')
export const VERSION = product.version
export const MAKER = product.maker
export const MAKER_SLOGAN = product.makerSlogan
export const MAKER_WEBSITE = product.website
export const MAKER_WEBSITE_LABEL = product.website.replace(/^https?:\/\//, '').replace(/\/$/, '')
export const DEVELOPER_CREDIT = `${product.maker} 软件工作室 研发`
// Shown until the service answers; the service's own number (AppInfo.phone) wins.
export const SUPPORT_PHONE = product.supportPhone
export const TECH_SUPPORT_NAME = `${product.maker} 技术服务中心`
export const TECH_SUPPORT_PHONE = product.techSupportPhone
export const COPYRIGHT_NOTICE = product.copyright

export const SUGGESTED_ADMIN_LOGIN = 'admin'
export const EXAMPLE_ADMIN_NAME = '如：王经理'

// Where the data lives, in the frame's and the settings card's words for each store. The service
// says which one is in use (AppInfo.store); until it answers, this PC's own file.
export const STORE_WORDS = {
  local: {
    title: '本地 SQLite',
    note: '所有客户数据保存在本机，不上传云端。建议定期备份数据目录中的数据库文件。',
    tag: '数据本地存储',
  },
  server: {
    title: '服务器 PostgreSQL',
    note: '所有客户数据保存在展厅服务器的数据库中，各台电脑共用同一份数据，不上传云端。建议定期备份数据。',
    tag: '数据存放在展厅服务器',
  },
} as const

const logoSvg = `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 48 48">
<defs><linearGradient id="g" x1="0" y1="0" x2="1" y2="1">
<stop offset="0" stop-color="#3b82f6"/><stop offset="1" stop-color="#1d4ed8"/></linearGradient></defs>
<rect x="2" y="2" width="44" height="44" rx="12" fill="url(#g)"/>
<path d="M16 12v24M16 25l12-13M21 20l10 16" fill="none" stroke="#fff" stroke-width="4.2" stroke-linecap="round" stroke-linejoin="round"/>
<circle cx="34.5" cy="14" r="3" fill="#93c5fd"/>
</svg>`

export const LOGO_URL = 'data:image/svg+xml;charset=utf-8,' + encodeURIComponent(logoSvg)
