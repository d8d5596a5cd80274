// Records shared by several areas, with the service's JSON keys.

// The answer of every changing call; a refusal is ok false, never a rejection.
// What an answer is (mirrors ResultKind of model/common.h); pages decide on it, never on the
// message, which is only shown.
export const RESULT_KINDS = ['done', 'refused', 'cancelled', 'failed'] as const
export type ResultKind = (typeof RESULT_KINDS)[number]

export interface Result {
  ok: boolean
  message: string
  id: number
  code: string
  path: string
  kind: ResultKind
}

// Paging fields every list query carries.
export interface PageQuery {
  page: number
  pageSize: number
}

// The filter fields every list shares; the date range is compared on the list's own date.
export interface ListFilter extends PageQuery {
  keyword: string
  from: string
  to: string
}

// Paging fields every list answer carries; each list adds its own figures.
export interface Page<T> {
  list: T[]
  total: number
  page: number
  pageSize: number
  totalPage: number
}

export type Role = 'admin' | 'sales'
export const ADMIN: Role = 'admin'

// Account states (mirror accountStatus of rules.h).
export const ACCOUNT_ENABLED = 'enabled'
export const isEnabled = (u: { status: string }): boolean => u.status === ACCOUNT_ENABLED

// Order states (mirror orderStatus of rules.h).
export const ORDER_ACTIVE = '正常'
export const isActiveOrder = (o: { status: string }): boolean => o.status === ORDER_ACTIVE

// Kinds of the dashboard's recent activities (mirror activity of rules.h); the rest are deals.
export const ACTIVITY_FOLLOW = '跟进'
export const ACTIVITY_DRIVE = '试驾'

export interface User {
  id: number
  username: string
  name: string
  role: Role | string
  roleText: string
  status: string
  lastLoginAt: string
  createdAt: string
  mustChange: boolean
}

export type DictType = 'model' | 'source' | 'reason'

export interface DictItem {
  id: number
  type: DictType | string
  value: string
  sortNo: number
  enabled: boolean
}

// The customer a follow-up, drive, order or loss belongs to, as its record names it.
export interface CustomerLink {
  customerId: number
  customerCode: string
  customerName: string
}

// Customer status vocabulary, in the order every choice lists it.
export const CUSTOMER_STATUSES = ['新线索', '跟进中', '邀约到店', '试驾', '已成交', '战败'] as const
export type CustomerStatus = (typeof CUSTOMER_STATUSES)[number]
// The closing statuses come from an order or a loss; the others a user sets by hand.
export const DEALT: CustomerStatus = '已成交'
export const LOST: CustomerStatus = '战败'
export const CLOSED_STATUSES: readonly CustomerStatus[] = [DEALT, LOST]
export const HAND_STATUSES: readonly CustomerStatus[] = CUSTOMER_STATUSES.filter((s) => !CLOSED_STATUSES.includes(s))
