import { callBackend } from './backend'
import type { Result } from './types'

// Where a PC keeps its data (mirror storeMode of rules.h).
export const STORE_MODES = ['local', 'server'] as const
export type StoreMode = (typeof STORE_MODES)[number]
export const STORE_LOCAL: StoreMode = 'local'
export const STORE_SERVER: StoreMode = 'server'

// The saved choice and the store this run uses (mirrors model/storage.h); never a password.
export interface StoreSetting {
  mode: StoreMode
  host: string
  port: number
  database: string
  user: string
  hasPassword: boolean
  inUse: StoreMode
  inUseText: string
  fromEnvironment: boolean
}

// A server's connection as the page sends it; an empty password keeps the one saved.
export interface ServerInput {
  mode: StoreMode
  host: string
  port: number
  database: string
  user: string
  password: string
}

export const getStoreSetting = (): Promise<StoreSetting> => callBackend('GetStoreSetting')
export const testServerConnection = (input: ServerInput): Promise<Result> => callBackend('TestServerConnection', input)
// Takes effect at the next start.
export const saveStoreSetting = (input: ServerInput): Promise<Result> => callBackend('SaveStoreSetting', input)
// This PC's data into the saved server's empty database, checked; nothing here changes.
export const migrateToServer = (): Promise<Result> => callBackend('MigrateToServer')
