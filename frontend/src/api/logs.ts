import { callBackend } from './backend'
import type { ListFilter, Page } from './types'

export interface LogItem {
  id: number
  opAt: string
  userId: number
  userName: string
  role: string
  action: string
  target: string
  result: string
  // Whether result reports a success.
  ok: boolean
}

export interface LogQuery extends ListFilter {
  action: string
}

export type LogPage = Page<LogItem>

export const listLogs = (q: LogQuery): Promise<LogPage> => callBackend('ListLogs', q)
export const logActions = (): Promise<string[]> => callBackend('LogActions')
