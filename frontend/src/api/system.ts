import { callBackend } from './backend'
import type { StoreMode } from './storage'
import type { Result, User } from './types'

// Which store this run uses (mirrors StoreInfo of service/app.h); the server's address, never a password.
export interface StoreInfo {
  mode: StoreMode
  engine: string
  host: string
  port: string
  database: string
  user: string
}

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
  store?: StoreInfo
}

export interface LoginResult {
  ok: boolean
  message: string
  user: User | null
  mustChange: boolean
}

export const appInfo = (): Promise<AppInfo> => callBackend('GetAppInfo')
export const login = (username: string, password: string): Promise<LoginResult> =>
  callBackend('Login', username, password)
export const logout = (): Promise<Result> => callBackend('Logout')
export const currentUser = (): Promise<User | null> => callBackend('CurrentUser')
export const changePassword = (oldPassword: string, newPassword: string): Promise<Result> =>
  callBackend('ChangePassword', oldPassword, newPassword)
export const createFirstAdmin = (username: string, name: string, password: string): Promise<Result> =>
  callBackend('CreateFirstAdmin', username, name, password)
export const openDataDir = (): Promise<Result> => callBackend('OpenDataDir')
