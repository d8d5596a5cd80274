// Build settings of this edition: maker details, suggestions and the logo.

export const MAKER = 'Brenholt'
export const MAKER_SLOGAN = '专注4S店客户管理软件'
export const MAKER_WEBSITE = 'https://brenholt.example.com'
export const MAKER_WEBSITE_LABEL = 'brenholt.example.com'
export const DEVELOPER_CREDIT = 'Brenholt 软件工作室 研发'
// Shown until the service answers; the service's own number (AppInfo.phone) wins.
export const SUPPORT_PHONE = '400-860-3721'
export const TECH_SUPPORT_NAME = 'Brenholt 技术服务中心'
export const TECH_SUPPORT_PHONE = '0571-8817 2046'
export const COPYRIGHT_NOTICE = '© 2026'

export const SUGGESTED_ADMIN_LOGIN = 'admin'
export const EXAMPLE_ADMIN_NAME = '如：王经理'

// The database and attachments are plain files on this computer: say so, and no more.
export const STORAGE_TAG = '数据本地存储'

const logoSvg = `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 48 48">
<defs><linearGradient id="g" x1="0" y1="0" x2="1" y2="1">
<stop offset="0" stop-color="#3b82f6"/><stop offset="1" stop-color="#1d4ed8"/></linearGradient></defs>
<rect x="2" y="2" width="44" height="44" rx="12" fill="url(#g)"/>
<path d="M16 12v24M16 25l12-13M21 20l10 16" fill="none" stroke="#fff" stroke-width="4.2" stroke-linecap="round" stroke-linejoin="round"/>
<circle cx="34.5" cy="14" r="3" fill="#93c5fd"/>
</svg>`

export const LOGO_URL = 'data:image/svg+xml;charset=utf-8,' + encodeURIComponent(logoSvg)
