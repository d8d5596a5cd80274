import { callBackend } from './backend'
import type { CustomerLink, ListFilter, Page, Result } from './types'

export interface Drive extends CustomerLink {
  id: number
  code: string
  model: string
  driveAt: string
  sellerId: number
  sellerName: string
  checked: string
  route: string
  feedback: string
  quoted: boolean
  createdAt: string
}

// id 0 records a new drive, above 0 edits that one.
export type DriveInput = Pick<Drive, 'id' | 'customerId' | 'model' | 'driveAt' | 'sellerId' | 'checked' | 'route' | 'feedback' | 'quoted'>

export interface DriveQuery extends ListFilter {
  model: string
  sellerId: number
}

export interface DrivePage extends Page<Drive> {
  monthCount: number
  checkedCount: number
  convertRate: number
}

export const listDrives = (q: DriveQuery): Promise<DrivePage> => callBackend('ListDrives', q)
export const saveDrive = (input: DriveInput): Promise<Result> => callBackend('SaveDrive', input)
