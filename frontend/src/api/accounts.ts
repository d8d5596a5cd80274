import { callBackend } from './backend'
import type { Result, Role, User } from './types'

export const listUsers = (): Promise<User[]> => callBackend('ListUsers')
// Every enabled account, offered as owner or seller.
export const listSellers = (): Promise<User[]> => callBackend('ListSellers')
export const createUser = (username: string, name: string, password: string, role: Role): Promise<Result> =>
  callBackend('CreateUser', username, name, password, role)
export const setUserEnabled = (id: number, enabled: boolean): Promise<Result> =>
  callBackend('SetUserEnabled', id, enabled)
export const resetPassword = (id: number, password: string): Promise<Result> =>
  callBackend('ResetPassword', id, password)
