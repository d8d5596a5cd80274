import { callBackend } from './backend'
import type { CustomerLink, ListFilter, Page, Result } from './types'

export interface Follow extends CustomerLink {
  id: number
  phone: string
  followAt: string
  way: string
  content: string
  feedback: string
  nextAt: string
  quoted: boolean
  userId: number
  userName: string
  ownerName: string
  status: string
  nextState: string
  overdueDays: number
}

export type FollowInput = Pick<Follow, 'customerId' | 'followAt' | 'way' | 'content' | 'feedback' | 'nextAt' | 'quoted'>

export interface FollowQuery extends ListFilter {
  way: string
  ownerId: number
}

export interface FollowPage extends Page<Follow> {
  pending: number
}

export const listFollows = (q: FollowQuery): Promise<FollowPage> => callBackend('ListFollows', q)
export const addFollow = (input: FollowInput): Promise<Result> => callBackend('AddFollow', input)

// The contact ways, in the order every choice lists them.
export const FOLLOW_WAYS = ['电话', '微信', '到店', '短信', '其他'] as const
