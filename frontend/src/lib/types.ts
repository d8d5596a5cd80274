// Records exchanged with the service, with the service's JSON keys.

export interface AppInfo {
  productName: string
  version: string
  product: string
  developer: string
  phone: string
  dbPath: string
  dataDir: string
  hasUsers: boolean
  startupError: string
}

export type Role = 'admin' | 'sales' | string

export interface User {
  id: number
  username: string
  name: string
  role: Role
  roleText: string
  status: string
  lastLoginAt: string
  createdAt: string
  mustChange: boolean
}

export interface LoginResult {
  ok: boolean
  message: string
  user: User | null
  mustChange: boolean
}

export interface Result {
  ok: boolean
  message: string
  id: number
  code: string
  path: string
}

export type DictType = 'model' | 'source' | 'reason'

export interface DictItem {
  id: number
  type: DictType | string
  value: string
  sortNo: number
  enabled: boolean
}

// Records whose fields the area pages define; kept open here so the call table can name them.
export type Json = Record<string, unknown>
export type CustomerQuery = Json
export type CustomerInput = Json
export type FollowQuery = Json
export type FollowInput = Json
export type DriveQuery = Json
export type DriveInput = Json
export type OrderQuery = Json
export type OrderInput = Json
export type LossQuery = Json
export type LossInput = Json
export type LogQuery = Json
export type ExportRequest = Json
