// Client-side form checks: each form lists its rules in order; the first failing one is shown.

// A rule passes when its test answers true; the message is shown when it fails, and the field it
// names (a form field's `field` name) takes the focus.
export type Rule = readonly [test: () => boolean, message: string, field?: string]

// The first failing rule, or null when every rule passes. Later rules are not evaluated, so a
// rule may rely on the ones before it.
export function failingRule(rules: readonly Rule[]): Rule | null {
  for (const rule of rules) {
    if (!rule[0]()) return rule
  }
  return null
}

// The message of the first failing rule, or "" when every rule passes.
export const firstFailure = (rules: readonly Rule[]): string => failingRule(rules)?.[1] ?? ''

// Characters as the user counts them (code points), so a name outside the BMP counts once.
export const charCount = (text: string | null | undefined): number => Array.from(text ?? '').length

export const filled = (text: string | null | undefined): boolean => (text ?? '').trim() !== ''
// A choice is made when its value is a non-empty text or an id above 0.
export const chosen = (value: string | number | null | undefined): boolean =>
  typeof value === 'number' ? value > 0 : filled(value)
export const atLeast = (text: string | null | undefined, n: number): boolean => charCount(text) >= n
export const trimmedAtLeast = (text: string | null | undefined, n: number): boolean =>
  charCount((text ?? '').trim()) >= n
// A date (or date and time) not earlier than another, compared on the date part as text.
export const notBeforeDay = (later: string, earlier: string): boolean =>
  later.slice(0, 10) >= earlier.slice(0, 10)

export const LOGIN_NAME_PATTERN = /^[A-Za-z0-9_]{3,20}$/
export const PHONE_PATTERN = /^1[3-9]\d{9}$/
export const VIN_PATTERN = /^[A-HJ-NPR-Z0-9]{17}$/
export const PASSWORD_MIN = 6

// ---- login page ----

export const loginRules = (f: { username: string; password: string }): Rule[] => [
  [() => filled(f.username) && f.password !== '', '请输入登录账号和密码'],
]

export const firstAdminRules = (f: { name: string; username: string; password: string; confirm: string }): Rule[] => [
  [() => filled(f.name), '请输入管理员姓名'],
  [() => LOGIN_NAME_PATTERN.test(f.username.trim()), '登录账号需为 3-20 位字母、数字或下划线'],
  [() => atLeast(f.password, PASSWORD_MIN), '密码长度不能少于 6 位'],
  [() => f.password === f.confirm, '两次输入的密码不一致'],
]

// ---- own password (the frame's forced dialog and the settings page) ----

export interface PasswordFields {
  old: string
  new1: string
  new2: string
}

// rejectSame: the settings page also refuses a new password equal to the current one.
export const passwordRules = (f: PasswordFields, rejectSame = false): Rule[] => [
  [() => f.old !== '', '请输入当前密码'],
  [() => atLeast(f.new1, PASSWORD_MIN), '新密码长度不能少于 6 位'],
  [() => f.new1 === f.new2, '两次输入的新密码不一致'],
  ...(rejectSame ? [[() => f.new1 !== f.old, '新密码不能与当前密码相同'] as const] : []),
]

// ---- page forms add their rule lists below ----

// ---- accounts page ----

export const createAccountRules = (f: { username: string; name: string; password: string; confirm: string }): Rule[] => [
  [() => LOGIN_NAME_PATTERN.test(f.username.trim()), '登录账号需为 3-20 位字母、数字或下划线'],
  [() => filled(f.name), '请输入姓名'],
  [() => atLeast(f.password, PASSWORD_MIN), '初始密码长度不能少于 6 位'],
  [() => f.password === f.confirm, '两次输入的密码不一致'],
]

export const resetPasswordRules = (f: { value: string; confirm: string }): Rule[] => [
  [() => atLeast(f.value, PASSWORD_MIN), '新密码长度不能少于 6 位'],
  [() => f.value === f.confirm, '两次输入的密码不一致'],
]

// ---- dictionaries (settings page) ----

export const dictAddRules = (text: string): Rule[] => [[() => filled(text), '请输入要新增的选项内容']]

// ---- reports page ----

// Dates are YYYY-MM-DD texts, so text order is date order.
export const reportRangeRules = (q: { from: string; to: string }): Rule[] => [
  [() => q.from !== '' && q.to !== '', '请选择统计时间范围'],
  [() => q.from <= q.to, '开始日期不能晚于结束日期'],
]

// ---- test drives, orders and losses ----

export const driveRules = (f: { customerId: number; model: string; driveAt: string }): Rule[] => [
  [() => chosen(f.customerId), '请选择试驾客户', 'customerId'],
  [() => chosen(f.model), '请选择试驾车型', 'model'],
  [() => filled(f.driveAt), '请选择试驾时间', 'driveAt'],
]

// Amounts in cents, already converted from the typed yuan.
export const orderRules = (
  f: { customerId: number; model: string; dealDate: string; vin: string },
  priceCents: number,
  depositCents: number,
): Rule[] => [
  [() => chosen(f.customerId), '请选择成交客户', 'customerId'],
  [() => chosen(f.model), '请选择成交车型', 'model'],
  [() => priceCents > 0, '请输入有效的成交价格', 'price'],
  [() => depositCents <= priceCents, '定金不能大于成交价', 'deposit'],
  [() => filled(f.dealDate), '请选择成交日期', 'dealDate'],
  [() => f.vin.trim() === '' || VIN_PATTERN.test(f.vin.trim().toUpperCase()), '车架号应为 17 位字母数字（不含 I、O、Q）', 'vin'],
]

export const VOID_REASON_MIN = 4
export const voidRules = (reason: string): Rule[] => [
  [() => trimmedAtLeast(reason, VOID_REASON_MIN), '请填写作废原因（不少于 4 个字）', 'reason'],
]

export const LOSS_REMARK_MIN = 10
export const lossRules = (f: { customerId: number; reason: string; remark: string }): Rule[] => [
  [() => chosen(f.customerId), '请选择战败客户', 'customerId'],
  [() => chosen(f.reason), '请选择战败原因', 'reason'],
  [() => trimmedAtLeast(f.remark, LOSS_REMARK_MIN), '战败说明不少于 10 个字，请记录具体情况', 'remark'],
]

// ---- customer form ----

export interface CustomerFields {
  name: string
  phone: string
  model: string
  source: string
  ownerId: number
}

export const customerRules = (f: CustomerFields): Rule[] => [
  [() => filled(f.name), '请填写客户姓名', 'name'],
  [() => PHONE_PATTERN.test(f.phone.trim()), '请输入正确的 11 位手机号码', 'phone'],
  [() => chosen(f.model), '请选择意向车型', 'model'],
  [() => chosen(f.source), '请选择线索来源', 'source'],
  [() => chosen(Number(f.ownerId)), '请选择归属销售', 'ownerId'],
]

// ---- follow-up form ----

export interface FollowFields {
  customerId: number
  followAt: string
  content: string
  nextAt: string
}

export const FOLLOW_CONTENT_MIN = 10

export const followRules = (f: FollowFields): Rule[] => [
  [() => chosen(Number(f.customerId)), '请选择要跟进的客户', 'customerId'],
  [() => trimmedAtLeast(f.content, FOLLOW_CONTENT_MIN), '跟进内容不少于 10 个字，请描述沟通要点', 'content'],
  [() => f.nextAt === '' || notBeforeDay(f.nextAt, f.followAt), '下次回访时间不能早于本次跟进时间', 'nextAt'],
]
